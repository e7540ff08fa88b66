/*
 * Converts between UTF-8 and Windows-1252 and makes stored or server text printable. Every reader
 * goes through validAt, a strict decoder that returns a character's length or 0. next turns a 0
 * into U+FFFD and one byte of progress. windows1252Byte maps back through the same table
 * displayText reads forward, so a text that is not UTF-8, read with displayText and written with
 * toWindows1252, gets its own bytes back.
 */
#include "text_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace db {

namespace {

// Windows-1252 0x80 to 0x9F; the undefined ones map to the C1 control of the same number.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One to four bytes, chosen by range: 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::size_t validAt(std::string_view s, std::size_t i, char32_t& c);

// The character at `i`, moving past it; a byte that starts no valid UTF-8
// character is none (U+FFFD), whatever follows it.
char32_t next(std::string_view s, std::size_t& i)
{
    // Moving one byte past an invalid sequence, not the length its lead byte claims, reads what
    // follows afresh: E2 41 gives U+FFFD, then 'A'.
    char32_t c;
    const std::size_t len = validAt(s, i, c);
    i += len ? len : 1;
    return len ? c : 0xFFFD;
}

// Code points 0x00-0x7F and 0xA0-0xFF are the byte of the same number; anything else is searched
// in the table, and a character not found there has no byte.
std::optional<char> windows1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == c)
            return char(0x80 + k);
    return std::nullopt;
}

// The length of the valid UTF-8 character at `i`, or 0.
std::size_t validAt(std::string_view s, std::size_t i, char32_t& c)
{
    // s[i] is read unchecked, so i must be below s.size(), as every caller's loop keeps it.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // C0 and C1 could only start overlong forms, and F5-FF only values above U+10FFFF. min catches
    // longer overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC, and passes. The surrogate halves D800-DFFF are
    // no characters in UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

// Every escaped code point is at most 0x2069, so visibleText's four hex digits always suffice.
bool needsEscape(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
        || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool isUtf8(std::string_view s)
{
    char32_t c;
    for (std::size_t i = 0, len; i < s.size(); i += len)
        if ((len = validAt(s, i, c)) == 0)
            return false;
    return true;
}

// One invalid byte anywhere makes every byte read as Windows-1252, UTF-8 parts included: C3 A9
// then becomes U+00C3 U+00A9.
std::string displayText(std::string_view bytes)
{
    if (isUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else if (b < 0xA0)
            appendUtf8(out, kHigh[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

// Invalid UTF-8 reads as U+FFFD, which has no byte here, so it also gives nothing.
std::optional<std::string> toWindows1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = windows1252Byte(next(utf8, i));
        if (!b)
            return std::nullopt;
        out += *b;
    }
    return out;
}

std::string firstNotInWindows1252(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const char32_t c = next(utf8, i);
        // The character is returned as its own bytes; an invalid byte is returned as the UTF-8 of
        // U+FFFD.
        if (!windows1252Byte(c))
            return c == 0xFFFD ? std::string("\xEF\xBF\xBD") : std::string(utf8.substr(at, i - at));
    }
    return {};
}

std::string visibleText(std::string_view text)
{
    // Most texts are plain ASCII without a control character.
    if (std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        return std::string(text);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = validAt(text, i, c);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (!needsEscape(c)) {
            out.append(text, i, len);
        } else if (c < 0x80) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        }
        i += len;
    }
    return out;
}

// Splits at each LF and tab, makes the pieces visible and writes the separators back; a CR before
// an LF is dropped, and any other CR becomes \x0d. 'a\r\n\tb' gives 'a\n\tb'.
std::string visibleLines(std::string_view text)
{
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("\n\t", start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && text[end] == '\n' && !piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        out += visibleText(piece);
        if (end == std::string_view::npos)
            return out;
        out += text[end];
        start = end + 1;
    }
}

// Only the first character counts: '=1' becomes "'=1", 'x=1' stays, an empty cell stays empty.
std::string spreadsheetSafe(std::string cell)
{
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    return cell;
}

}  // namespace db
