// The Win32 loader, for the build without Qt; the program itself uses QLibrary.
#include "shared_library.h"

#include <windows.h>

namespace db {

namespace {

std::wstring wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The system's text for `error`, naming `file` where it has a place for it.
std::string systemMessage(DWORD error, const std::wstring& file)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    LocalFree(text);
    if (const auto at = message.find(L"%1"); at != std::wstring::npos)
        message.replace(at, 2, file);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return utf8(message);
}

bool hasFolder(const std::wstring& name) { return name.find_first_of(L"/\\:") != std::wstring::npos; }

}  // namespace

void* openLibrary(const std::string& name, LibraryLoadFailure& failure)
{
    const std::wstring file = wide(name);
    // A library named with its folder finds its own dependencies beside it.
    const DWORD flags = hasFolder(file) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    // No message box from the system for a missing or broken file.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, flags);
    const DWORD error = GetLastError();
    if (!module) {
        failure.reason = systemMessage(error, file);
        // One error code stands for a missing file and a missing dependency:
        // the file alone, without its dependencies, tells which.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            HMODULE data = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
            failure.missing = data == nullptr;
            if (data)
                FreeLibrary(data);
        }
    }
    SetThreadErrorMode(oldMode, nullptr);
    return module;
}

LibraryFunction librarySymbol(void* library, const char* symbol)
{
    return reinterpret_cast<LibraryFunction>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace db
