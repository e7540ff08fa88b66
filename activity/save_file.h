#pragma once
#include <string>
#include <string_view>

namespace activity {

// Replaces the file at `path` (UTF-8, as every text here) with `content`, whole or
// not at all. Every file the tool writes may hold passwords, so it is readable
// and writable by its owner alone, also when it replaces one that was not.
// Throws std::runtime_error: "Cannot write \"PATH\": reason".
void saveFile(const std::string& path, std::string_view content);

}  // namespace activity
