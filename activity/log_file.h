#pragma once
#include "activity/save_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace activity {

// The log's entries exactly as shown, each followed by "\n", written through
// activity::saveFile.
void saveLog(const std::string& path, const std::vector<std::string>& entries);

}  // namespace activity
