#pragma once
// What may reach a screen, a file or a terminal: valid UTF-8 without control
// characters (but for `allowed`) or the characters that reorder a line.
#include "db/text_encoding.h"

#include <string_view>

namespace fuzz {

inline bool visibleOnly(std::string_view text, std::string_view allowed = "")
{
    if (!db::isUtf8(text))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 || c == 0x7f) && allowed.find(char(c)) == std::string_view::npos)
            return false;
        // U+0080..U+009F (C2 80..C2 9F)
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return false;
        if (c == 0xd8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9c)  // U+061C
            return false;
        // U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, U+2028, U+2029 (E2 80 xx, E2 81 xx)
        if (c == 0xe2 && i + 2 < text.size()) {
            const auto b = static_cast<unsigned char>(text[i + 1]), d = static_cast<unsigned char>(text[i + 2]);
            if (b == 0x80 && (d == 0x8e || d == 0x8f || (d >= 0xa8 && d <= 0xae)))
                return false;
            if (b == 0x81 && d >= 0xa6 && d <= 0xa9)
                return false;
        }
    }
    return true;
}

}  // namespace fuzz
