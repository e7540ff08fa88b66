/*
 * Joins the entries, each ended by a newline, and saves the text to path.
 */
#include "log_file.h"

namespace app {

void saveLog(const std::string& path, const std::vector<std::string>& entries)
{
    std::string text;
    for (const auto& e : entries) {
        text += e;
        text += '\n';
    }
    editing::saveFile(path, text);
}

}  // namespace app
