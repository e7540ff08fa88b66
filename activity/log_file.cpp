/*
 * Joins entries, each ending in a newline, and saves the text in one call.
 */
#include "log_file.h"

namespace activity {

void saveLog(const std::string& path, const std::vector<std::string>& entries)
{
    std::string text;
    for (const auto& e : entries) {
        text += e;
        text += '\n';
    }
    activity::saveFile(path, text);
}

}  // namespace activity
