#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Replaces `path` with `content` whole: written to a temporary file in the same
// folder, then renamed over it, so a failure leaves no partial file. Throws
// std::runtime_error naming the file.
void writeFileAtomically(const std::string& path, std::string_view content);

// The log's entries exactly as shown, each followed by "\n".
void saveLog(const std::string& path, const std::vector<std::string>& entries);

}  // namespace app
