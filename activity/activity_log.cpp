#include "activity_log.h"

namespace activity {

void ActivityLog::add(std::string_view text)
{
    entries_.push_back(logEntry(clock(), text));
    if (onAdded)
        onAdded(entries_.size() - 1, true);
}

void ActivityLog::statements(std::string_view prefix, const std::vector<std::string>& texts,
                             const db::ShownAs& shown)
{
    const std::size_t first = entries_.size();
    std::string text;
    auto masked = shown.begin();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text.assign(prefix);
        if (masked != shown.end() && masked->first == i)
            text += (masked++)->second;
        else
            text += texts[i];
        entries_.push_back(logEntry(clock(), text));
    }
    if (onAdded && entries_.size() > first)
        onAdded(first, texts.size() == 1);
}

}  // namespace activity
