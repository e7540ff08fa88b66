/*
 * Builds the SQL texts that tick or untick companies by entity in smtp_stuff, and the count texts
 * shown beside the find box. The two statement builders take entity lists from the caller and
 * return text only; the count texts format their numbers through withThousands.
 */
#include "shown_companies.h"

#include <algorithm>

namespace editing {

std::string tickCompaniesStatement(std::vector<std::int32_t> entities, bool tick)
{
    // Sorting and then dropping adjacent repeats leaves each entity once, in ascending order: {9,
    // 3, 9, 5} becomes {3, 5, 9}.
    std::sort(entities.begin(), entities.end());
    entities.erase(std::unique(entities.begin(), entities.end()), entities.end());
    // The check comes after the dedupe, though an empty input stays empty either way; the caller
    // gets the empty text instead of an "in ()" list, which PostgreSQL rejects.
    if (entities.empty())
        return {};
    // The same literals as Check All and UnCheck All.
    std::string text = tick ? "update smtp_stuff set _update = $$t$$ where _entity in ("
                            : "update smtp_stuff set _update = $$f$$ where _entity in (";
    // The reservation assumes about seven characters per entity, comma included; it is only a
    // hint, and longer numbers still append correctly.
    text.reserve(text.size() + entities.size() * 7);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(entities[i]);
    }
    text += ')';
    return text;
}

std::string tickOnlyStatement(const std::vector<std::int32_t>& entities)
{
    // With no entities, every row is unticked, and no empty "in ()" list is built.
    if (entities.empty())
        return "update smtp_stuff set _update = false;";
    std::string list;
    for (const auto e : entities)
        list += (list.empty() ? "" : ", ") + std::to_string(e);
    // The "in" test yields a boolean per row, so one statement ticks the listed companies and
    // unticks all the others at once.
    return "update smtp_stuff set _update = (_entity in (" + list + "));";
}

std::string withThousands(std::size_t n)
{
    std::string digits = std::to_string(n);
    // Commas go in from the right, so earlier positions stay valid: "1234567" takes one at 4
    // ("1234,567"), then one at 1 ("1,234,567"). Below 1000, at starts at 0 or less and nothing is
    // inserted.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), 1, ',');
    return digits;
}

std::string shownCountText(std::size_t shown, std::size_t total)
{
    return withThousands(shown) + " of " + withThousands(total) + " companies shown";
}

std::string tickedText(std::size_t ticked, std::size_t hiddenTicked)
{
    std::string text = withThousands(ticked) + " ticked";
    // The hidden part appears only when at least one ticked company is hidden.
    if (hiddenTicked > 0)
        text += ", " + withThousands(hiddenTicked) + " of them hidden by Find";
    return text;
}

}  // namespace editing
