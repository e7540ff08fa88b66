/*
 * Matches toggle ids to the column table and turns values into SQL text, by ASCII-only case
 * folding, single-quote doubling, a fixed mask for secrets, the boolean decode and the
 * server-version test.
 */
#include "working_table.h"

#include <algorithm>

namespace settings {

bool sameName(std::string_view a, std::string_view b)
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

const ToggleColumn* matchToggle(std::string_view id, Table table)
{
    for (const auto& entry : table)
        if (sameName(id, entry.key))
            return &entry;
    return nullptr;
}

bool isSecret(std::string_view id)
{
    const ToggleColumn* entry = matchToggle(id);
    return entry && entry->secret;
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (char c : text) {
        // Doubling is the only escape, so it's becomes 'it''s'.
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string masked(std::string_view value)
{
    return value.empty() ? std::string() : std::string(kMask);
}

std::string booleanDecode(std::string_view toggleValue)
{
    // Empty text becomes NULL and then 0, so only -1 reads true: '-1' gives true, while '' and '1'
    // give false.
    return "coalesce(NULLIF(" + quoted(toggleValue) + ",$$$$)::INTEGER,0) = -1";
}

bool needsRowSource(int serverVersion)
{
    return serverVersion >= 100000;
}

}  // namespace settings
