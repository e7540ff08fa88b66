/*
 * Parses whole numbers from text: parseInt32 takes the toolkit's lax forms, hexadecimal included,
 * and parsePort takes only plain decimal and throws on anything else.
 */
#include "text_number.h"

#include "errors.h"

#include <string>

namespace db {

std::optional<std::int32_t> parseInt32(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // '$' and '0x' both switch to base 16. A prefix or sign with no digits after it gives nothing.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == s.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // Stopping once above 2^32 keeps value*16+15 within int64 on the next step.
        if (value > std::int64_t{1} << 32)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // A positive hexadecimal from 0x80000000 to 0xFFFFFFFF is taken as its 32-bit pattern:
    // '$FFFFFFFF' gives -1, while '-$FFFFFFFF' is -4294967295 and out of range.
    if (base == 16 && !negative && value > INT32_MAX && value <= UINT32_MAX)
        value -= std::int64_t{1} << 32;  // hexadecimal wraps into the sign bit
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t parsePort(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::string_view s = text;
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    if (s.empty())
        return 0;
    // Decimal digits only: "0x1F" or "$1F" read as 31 would quietly reach
    // another server than the one the text seems to name.
    std::int32_t value = 0;
    bool valid = true;
    for (const char c : s) {
        // Checking value > 65535 before multiplying keeps it at most 655359, well inside int32.
        // '0' passes this loop and fails the range check below.
        if (c < '0' || c > '9' || value > 65535) {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (!valid || value < 1 || value > 65535)
        throw DbError("Port \"" + std::string(text) + "\" is not a port number: give a whole number from 1 to 65535.");
    return value;
}

}  // namespace db
