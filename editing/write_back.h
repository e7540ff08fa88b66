#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editing/write_back_preview.h"

namespace editing {

// Sends statements as one transaction (all or nothing) and logs them once
// they have taken effect; onResult(i) as statement i is answered.
using BatchSender = std::function<void(const std::vector<std::string>& texts,
                                       const std::function<void(std::size_t)>& onResult)>;

// Writes every company in one pipeline and one transaction. When the server
// refuses a call of company k nothing has taken effect: the companies before
// k are sent again, so the end is the same as writing one company at a time
// up to the failure: those before k written, k and the later ones unchanged.
// The error names company k; a lost link says that nothing was written.
void writeBack(std::vector<PlannedCompany> companies, const BatchSender& send);

}  // namespace editing
