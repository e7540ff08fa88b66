#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace db {

// Reads a whole number the way the original toolkit's StrToInt did: leading
// blanks, one sign, then decimal digits or hexadecimal digits after "$" or
// "0x". Anything else (empty, trailing blanks, other characters, outside the
// 32-bit range) gives nothing.
std::optional<std::int32_t> parseInt32(std::string_view text);

// Port text as the Config box gives it. Blanks (spaces, tabs) around it are
// ignored; nothing else gives 0 (the connection then uses 5432); otherwise a
// whole number from 1 to 65535 in decimal digits.
// Anything else throws DbError 'Port "<text>" is not a port number: ...'.
std::int32_t parsePort(std::string_view text);

}  // namespace db
