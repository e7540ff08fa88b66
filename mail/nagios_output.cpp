/*
 * Builds the output of a Nagios or Icinga plugin from the per-company result rows. pluginReport
 * sorts each row by its overall state into failed or warned lists. It tests the failed and
 * failed-plus-warned counts against the critical and warning ranges that parseRange reads, then
 * writes one status line with performance data and one line per failed or warned company. Every
 * piece of company or server text passes through pluginText first, so it cannot add a "|" that
 * would be read as the start of performance data.
 */
#include "nagios_output.h"

#include "db/text_encoding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mail {

namespace {

std::optional<double> number(const std::string& text)
{
    // Only signs, dots and digits are allowed before strtod sees the text. This keeps out forms
    // strtod would otherwise accept, such as "inf", "nan", hex, exponents like "1e3" and leading
    // spaces.
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    // The parse must use the whole text, so "1.2.3" or "+-" is rejected. isfinite rejects a digit
    // string too long for a double, which strtod turns into infinity.
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A plugin's output is read up to the first "|" as text, after it as
// performance data: no company's words may hold one.
std::string pluginText(const std::string& text)
{
    std::string out;
    // Each '|' becomes the two UTF-8 bytes of the broken bar and every other byte is copied as it
    // is, so the output is never shorter than the input.
    for (const char c : db::visibleText(text))
        out += c == '|' ? std::string("\xc2\xa6") : std::string(1, c);  // U+00A6 BROKEN BAR
    return out;
}

// At most `most` characters of a UTF-8 text, "…" after a cut.
std::string cut(const std::string& text, std::size_t most)
{
    // Counts characters by their UTF-8 lead bytes; continuation bytes (10xxxxxx) are skipped. With
    // most = 2, "abcd" reaches its third lead byte at i = 2 with chars == 2 and returns "ab…". A
    // text of exactly `most` characters is returned whole.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == most)
            return text.substr(0, i) + "\xe2\x80\xa6";
    return text;
}

std::string companyName(const ResultRow& r)
{
    // A row without an entity number shows as "?" so each named company still has a label.
    std::string out = r.entity ? std::to_string(*r.entity) : std::string("?");
    if (!r.description.empty())
        out += " " + r.description;
    return out;
}

}  // namespace

bool Range::alerts(double value) const
{
    // Both bounds are inclusive and a missing bound is open. Take "10" (start 0, end 10): 11 is
    // outside and alerts while 5 does not. Take "@10:20": 15 is inside and alerts.
    const bool within = (!start || value >= *start) && (!end || value <= *end);
    return inside ? within : !within;
}

std::optional<Range> parseRange(const std::string& text)
{
    Range r;
    r.text = text;
    std::string t = text;
    // A leading "@" only flips the alert side. The rest is parsed like any other range, so "@10"
    // alerts for values within 0 to 10.
    if (!t.empty() && t[0] == '@') {
        r.inside = true;
        t.erase(0, 1);
    }
    const std::size_t colon = t.find(':');
    if (colon == std::string::npos) {
        const auto end = number(t);
        if (!end)
            return std::nullopt;
        // A range without a colon keeps the default start of 0, so "10" means 0 to 10.
        r.end = end;
    } else {
        const std::string s = t.substr(0, colon), e = t.substr(colon + 1);
        // Rejects ":" and "~:" alone. By contrast, ":5" is accepted and keeps the default start of
        // 0, the same as "5".
        if (e.empty() && (s.empty() || s == "~"))
            return std::nullopt;  // no bound at all
        if (s == "~")
            r.start.reset();
        else if (!s.empty()) {
            const auto start = number(s);
            if (!start)
                return std::nullopt;
            r.start = start;
        }
        if (!e.empty()) {
            const auto end = number(e);
            if (!end)
                return std::nullopt;
            r.end = end;
        }
    }
    // A reversed range such as "20:10" is rejected rather than treated as always alerting.
    if (r.start && r.end && *r.start > *r.end)
        return std::nullopt;
    return r;
}

std::string pluginUnknown(const std::string& why)
{
    std::string line = pluginText(why);
    return "SMTP SETTINGS UNKNOWN - " + line + "\n";
}

PluginReport pluginReport(const std::vector<ResultRow>& rows, const PluginThresholds& t, bool strict, double seconds)
{
    PluginReport out;
    std::vector<const ResultRow*> failed, warned;
    for (const ResultRow& r : rows) {
        const State state = overallState(r);
        // In strict mode warned rows go into the failed list, so the warned list stays empty and
        // the per-company lines all read "Failed".
        if (state == State::Failed || (strict && state == State::Warning))
            failed.push_back(&r);
        else if (state == State::Warning)
            warned.push_back(&r);
    }
    const std::size_t n = rows.size(), f = failed.size(), w = warned.size();

    // The range "0" alerts on anything outside 0 to 0. So without thresholds, one failed company
    // makes the status CRITICAL, and one failed or warned company would make it WARNING.
    static const Range zero = *parseRange("0");
    const bool critical = t.critical.value_or(zero).alerts(double(f));
    // The warning range is tested against failed and warned together. With 0 failed and 2 warned
    // under the default range, the status is WARNING.
    const bool warning = t.warning.value_or(zero).alerts(double(f + w));
    // An empty run is UNKNOWN whatever the thresholds say, because nothing was checked.
    if (n == 0) {
        out.status = kPluginUnknown;
        out.text = pluginUnknown("no company has an SMTP toggle in the toggle store: nothing was checked");
        return out;
    }
    // Critical outranks warning. kWords below is indexed by this status, and here the status is
    // only ever 0 to 2.
    out.status = critical ? kPluginCritical : warning ? kPluginWarning : kPluginOk;
    static const char* kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    std::string line = std::string("SMTP SETTINGS ") + kWords[out.status] + " - " + std::to_string(f) + " of "
                       + std::to_string(n) + (n == 1 ? " company" : " companies") + " failed";
    if (w)
        line += ", " + std::to_string(w) + " warned";
    // Up to three companies are named on the status line, taken from the failed ones when there
    // are any and from the warned ones otherwise. Each is followed by its outcome cut to 50
    // characters, and "…" marks more.
    const std::vector<const ResultRow*>& named = f ? failed : warned;
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < named.size() && i < kNamed; ++i)
        line += (i ? ", " : ": ") + pluginText(companyName(*named[i])) + " ("
                + cut(pluginText(overallOutcome(*named[i])), 50) + ")";
    if (named.size() > kNamed)
        line += ", \xe2\x80\xa6";

    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", seconds);
    const std::string max = std::to_string(n);
    // Performance data in the plugin form label=value;warn;crit;min;max. Only "failed" carries a
    // threshold, the critical range's own text. For 5 companies with 1 failed and 2 warned the
    // data reads "failed=1;;;0;5 warned=2;;;0;5 ok=2;;;0;5".
    line += " | failed=" + std::to_string(f) + ";;" + (t.critical ? t.critical->text : "") + ";0;" + max
            + " warned=" + std::to_string(w) + ";;;0;" + max + " ok=" + std::to_string(n - f - w) + ";;;0;" + max
            + " seconds=" + secs + "s";
    out.text = line + "\n";
    // Failed lines come before warned lines, each keeping the order of the rows. The outcome here
    // is given whole, not cut as on the status line.
    for (const auto& [state, list] : {std::pair{"Failed", &failed}, std::pair{"Warning", &warned}})
        for (const ResultRow* r : *list)
            out.text += std::string(state) + ": " + pluginText(companyName(*r)) + ": " + pluginText(overallOutcome(*r)) + "\n";
    return out;
}

}  // namespace mail
