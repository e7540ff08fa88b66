#pragma once
#include "editing/save_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The shared file writer under its former name.
inline void writeFileAtomically(const std::string& path, std::string_view content)
{
    editing::saveFile(path, content);
}

// The log's entries exactly as shown, each followed by "\n", written through
// editing::saveFile.
void saveLog(const std::string& path, const std::vector<std::string>& entries);

}  // namespace app
