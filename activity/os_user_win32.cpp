/*
 * Asks Windows for the user name in UTF-16, drops the terminating null counted in `size`, and
 * converts it to UTF-8; failure or an empty result gives "unknown".
 */
#include "os_user.h"

#include <windows.h>


namespace activity {

std::string operatingSystemUser()
{
    wchar_t name[257];
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || size <= 1)
        return "unknown";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, int(size - 1), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, name, int(size - 1), out.data(), bytes, nullptr, nullptr);
    return out.empty() ? std::string("unknown") : out;
}

}  // namespace activity
