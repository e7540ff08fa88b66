#pragma once
// A shared library opened at run time through the platform's loader. The
// program goes through QLibrary (shared_library_qt.cpp); the Qt-less build
// for Windows through the Win32 loader itself (shared_library_win32.cpp).
#include <string>

namespace db {

using LibraryFunction = void (*)();

struct LibraryLoadFailure {
    std::string reason;    // the loader's own words
    bool missing = false;  // no such file; a missing dependency is not this
};

// Opens `name` (a bare file name searched the platform's way, or a path) with
// every symbol bound now. Null when it cannot be opened, `failure` saying why.
void* openLibrary(const std::string& name, LibraryLoadFailure& failure);
// Null when `library` has no such symbol.
LibraryFunction librarySymbol(void* library, const char* symbol);
void closeLibrary(void* library);

}  // namespace db
