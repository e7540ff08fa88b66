/*
 * Each method stamps texts with `clock` through logEntry and appends them to entries_. When
 * onAdded is set, each public method then calls it once, with the index of the first new entry and
 * whether just one was added. Statements and rolled-back statements share addStatements, which
 * puts a masked text's shown form in place of the real one.
 */
#include "activity_log.h"

#include "db/errors.h"
#include "db/text_encoding.h"

namespace activity {

void ActivityLog::add(std::string_view text)
{
    entries_.push_back(logEntry(clock(), text));
    if (onAdded)
        onAdded(entries_.size() - 1, true);
}

namespace {

void addStatements(std::vector<std::string>& entries, const Clock& clock, std::string_view prefix,
                   std::string_view marker, const std::vector<std::string>& texts, const db::ShownAs& shown)
{
    std::string text;
    auto masked = shown.begin();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text.assign(prefix);
        text += marker;
        // `shown` is walked in step with `texts`, and only its current pair is compared, so its
        // indexes must rise. For example, a single pair (1, "***") over three texts replaces only
        // the second.
        if (masked != shown.end() && masked->first == i)
            text += (masked++)->second;
        else
            text += texts[i];
        entries.push_back(logEntry(clock(), text));
    }
}

}  // namespace

void ActivityLog::statements(std::string_view prefix, const std::vector<std::string>& texts,
                             const db::ShownAs& shown)
{
    const std::size_t first = entries_.size();
    addStatements(entries_, clock, prefix, {}, texts, shown);
    // An empty `texts` reports nothing; `single` is true only for exactly one text.
    if (onAdded && entries_.size() > first)
        onAdded(first, texts.size() == 1);
}

void ActivityLog::refused(std::string_view prefix, const std::vector<std::string>& rolledBack,
                          const db::ShownAs& shown, const db::Refusal& refusal, std::string_view message)
{
    const std::size_t first = entries_.size();
    addStatements(entries_, clock, prefix, "ROLLED BACK: ", rolledBack, shown);
    const auto utf8 = [](std::string_view s) { return db::isUtf8(s) ? std::string(s) : db::displayText(s); };
    std::string text(prefix);
    text += "REFUSED (SQLSTATE " + db::visibleText(refusal.sqlState) + "): ";
    text += utf8(refusal.statement);
    text += " -- ";
    text += db::visibleLines(utf8(message));
    entries_.push_back(logEntry(clock(), text));
    // `single` holds only when nothing was rolled back, leaving just the REFUSED entry.
    if (onAdded)
        onAdded(first, entries_.size() - first == 1);
}

}  // namespace activity
