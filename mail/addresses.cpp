/*
 * Splits a header value into addresses, takes the address out of each "Name <address>" item, and
 * checks it against the mailbox syntax rules used here. isAddressList ties these together:
 * addressList splits, addressPart extracts, and isAddress checks. isAddress first asks
 * controlCharacterIn, which walks code points with the lenient UTF-8 decoder codePoint so it can
 * report a position in characters rather than bytes. None of the functions keep state between
 * calls.
 */
#include "addresses.h"

#include <cctype>
#include <cstdio>

namespace mail {

namespace {

std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The code point starting at `i` (advancing `i`); a byte that starts none is itself.
char32_t codePoint(std::string_view s, std::size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, and continuation bytes are not checked; for "é"
    // (C3 A9), len is 2 and cp is (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
    const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the text yields its lead byte alone, counted as one
    // character.
    if (len == 1 || i + std::size_t(len) > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0x7Fu >> len);
    for (int k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3Fu);
    i += std::size_t(len);
    return cp;
}

}  // namespace

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string controlCharacterIn(std::string_view value)
{
    // Positions count code points from 1, so in "é\n" the LF is reported at character 2, not byte
    // 3.
    std::size_t character = 0;
    for (std::size_t i = 0; i < value.size();) {
        const char32_t cp = codePoint(value, i);
        ++character;
        const std::string at = "at character " + std::to_string(character);
        if (cp == '\r' || cp == '\n')
            return std::string("a line break (") + (cp == '\r' ? "CR " : "LF ") + at + ")";
        if (cp == 0)
            return "a NUL character (" + at + ")";
        // C0 and C1 controls and DEL; the line and paragraph separators too,
        // which some programs take for line breaks.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
            // For example, C1 NEL gives "U+0085" and the line separator gives "U+2028".
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
            return std::string("a control character (") + code + " " + at + ")";
        }
    }
    return {};
}

std::vector<std::string> addressList(std::string_view value)
{
    std::vector<std::string> out;
    bool quoted = false;
    int angle = 0;
    std::size_t start = 0;
    // Running one step past the end with a pretend ',' flushes the last item without a separate
    // case after the loop.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        // Separators inside quotes or angle brackets do not split, so `"Doe, J" <j@x>, k@y` gives
        // two items; empty items such as those from ",," are dropped.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            ++angle;
        else if (!quoted && c == '>' && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && (c == ',' || c == ';')) {
            const std::string_view item = trimmed(value.substr(start, i - start));
            if (!item.empty())
                out.emplace_back(item);
            start = i + 1;
        }
    }
    return out;
}

std::string addressPart(std::string_view value)
{
    const std::string_view v = trimmed(value);
    // The last "<...>" outside quotes is the address of "Name <address>".
    bool quoted = false;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '"')
            quoted = !quoted;
        else if (!quoted && v[i] == '<')
            open = i;
    }
    // The text must end with '>' after trimming: `Ann <a@b>` gives "a@b", but `<a@b> x` is
    // returned whole. The substr excludes both brackets.
    if (open != std::string_view::npos && v.back() == '>')
        return std::string(trimmed(v.substr(open + 1, v.size() - open - 2)));
    return std::string(v);
}

bool isAddress(std::string_view a)
{
    // 254 bytes is the whole-address limit; any control character or line break refuses the
    // address.
    if (a.empty() || a.size() > 254 || !controlCharacterIn(a).empty())
        return false;
    std::size_t at = std::string_view::npos;
    // A quoted local part must be followed directly by '@', and its contents are not checked for
    // the special characters refused below.
    if (a.front() == '"') {
        const auto close = a.find('"', 1);
        if (close == std::string_view::npos || close + 1 >= a.size() || a[close + 1] != '@')
            return false;
        at = close + 1;
    } else {
        // An unquoted address needs exactly one '@'.
        at = a.find('@');
        if (at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos)
            return false;
        for (const char c : a.substr(0, at))
            if (c == ' ' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' || c == ':'
                || c == '\\' || c == '"' || c == '[' || c == ']')
                return false;
    }
    const std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
    if (local.empty() || local.size() > 64 || domain.empty())
        return false;
    // The dot rules apply only to an unquoted local part.
    if (local.front() != '"' && (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos))
        return false;
    // An address literal needs its closing bracket and no space, angle bracket, quote or backslash
    // inside.
    if (domain.front() == '[')
        return domain.back() == ']' && domain.find_first_of(" <>\"\\", 1) == std::string_view::npos;
    if (domain.front() == '.' || domain.back() == '.' || domain.front() == '-' || domain.find("..") != std::string_view::npos)
        return false;
    // Bytes at or above 0x80 pass, so non-ASCII domains are allowed; ASCII bytes are limited to
    // letters, digits, '-' and '.'.
    for (const char c : domain)
        if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return true;
}

bool isAddressList(std::string_view value)
{
    const auto items = addressList(value);
    // An empty or blank-only value is not a list.
    if (items.empty())
        return false;
    for (const auto& item : items)
        if (!isAddress(addressPart(item)))
            return false;
    return true;
}

}  // namespace mail
