// Windows: the console through its own calls.
#include "terminal.h"

#include <windows.h>

#include <io.h>
#include <cstdio>

namespace cli {

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::optional<std::string> readLineFromTerminal(const std::string& prompt, bool hidden)
{
    // A console without a window (a process started detached, or with
    // CREATE_NO_WINDOW as services and schedulers do) has nobody to type:
    // reading it would wait for ever.
    if (!GetConsoleWindow())
        return std::nullopt;
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return std::nullopt;
    }
    DWORD mode = 0, n = 0;
    const auto giveUp = [&] {
        CloseHandle(in);
        CloseHandle(out);
        return std::nullopt;
    };
    // A password is never asked where what is typed would show.
    if (!GetConsoleMode(in, &mode))
        return giveUp();
    const DWORD asking = hidden ? (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT : mode | ENABLE_LINE_INPUT;
    if (!SetConsoleMode(in, asking) && hidden)
        return giveUp();
    WriteConsoleA(out, prompt.data(), DWORD(prompt.size()), &n, nullptr);
    std::wstring wide;
    wchar_t buf[256];
    bool failed = false;
    while (true) {
        if (!ReadConsoleW(in, buf, 256, &n, nullptr)) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        wide.append(buf, n);
        if (wide.find(L'\n') != std::wstring::npos)
            break;
    }
    SetConsoleMode(in, mode);
    if (hidden)
        WriteConsoleA(out, "\r\n", 2, &n, nullptr);
    // A console that cannot be read is no terminal to answer on: nothing
    // typed is not the same as an empty password.
    if (failed && wide.empty())
        return giveUp();
    CloseHandle(in);
    CloseHandle(out);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r'))
        wide.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace cli
