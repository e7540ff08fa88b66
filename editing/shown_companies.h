#pragma once
// Texts of the find box and of ticking the companies it shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace editing {

// "update smtp_stuff set _update = $$t$$ where _entity in (3,5,9)" (or $$f$$),
// the entities in ascending order, each once. Nothing to tick: the empty text.
std::string tickCompaniesStatement(std::vector<std::int32_t> entities, bool tick);

// One statement: exactly these companies ticked, every other one unticked.
std::string tickOnlyStatement(const std::vector<std::int32_t>& entities);

// "312 of 1,000 companies shown"
std::string shownCountText(std::size_t shown, std::size_t total);

// "14 ticked", or "14 ticked, 3 of them hidden by Find" when the find box
// hides some of them.
std::string tickedText(std::size_t ticked, std::size_t hiddenTicked);

// 1000 as "1,000".
std::string withThousands(std::size_t n);

inline constexpr const char* kNoCompanyShown =
    "No company is shown: clear the Find box or change its text. Nothing was sent.";

}  // namespace editing
