#include "file_name.h"

namespace activity {

std::string withoutExtendedPrefix(std::string_view path)
{
    constexpr std::string_view prefix = R"(\\?\)", unc = R"(UNC\)";
    if (path.substr(0, prefix.size()) != prefix)
        return std::string(path);
    const std::string_view rest = path.substr(prefix.size());
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (rest.size() >= 3 && letter(rest[0]) && rest[1] == ':' && rest[2] == '\\')
        return std::string(rest);
    // "UNC\" in any case, then a server's name.
    if (rest.size() > unc.size() && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n')
        && (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\' && rest[4] != '\\')
        return R"(\\)" + std::string(rest.substr(unc.size()));
    // A device or volume name ("\\?\Volume{...}\"): Qt takes it as it is, or not at all.
    return std::string(path);
}

QString qtFileName(const std::string& path)
{
#ifdef _WIN32
    return QString::fromStdString(withoutExtendedPrefix(path));
#else
    // There "\\?\" is four characters of a file's name like any other.
    return QString::fromStdString(path);
#endif
}

}  // namespace activity
