#pragma once
#include "editing/save_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The log's entries exactly as shown, each followed by "\n", written through
// editing::saveFile.
void saveLog(const std::string& path, const std::vector<std::string>& entries);

}  // namespace app
