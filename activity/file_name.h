#pragma once
// The name a file given by the user (UTF-8) is opened by.
#include <QString>

#include <string>
#include <string_view>

namespace activity {

// `path` without Windows' extended-length prefix: "\\?\C:\dir\f" is
// "C:\dir\f", "\\?\UNC\server\share\f" is "\\server\share\f"; any other path
// as it is.
std::string withoutExtendedPrefix(std::string_view path);

// The name Qt opens `path` by. On Windows without the extended-length prefix:
// Qt puts it in front itself where a path needs it, and a QSaveFile cannot
// make its temporary file beside a name that already carries it.
QString qtFileName(const std::string& path);

}  // namespace activity
