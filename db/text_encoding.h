#pragma once
// Texts of databases that store bytes as they came (SQL_ASCII): many hold
// Windows-1252 from the business application, some UTF-8, a few both.
#include <optional>
#include <string>
#include <string_view>

namespace db {

bool isUtf8(std::string_view bytes);

// UTF-8 as it is; any other byte sequence read as Windows-1252. The five
// bytes that code page leaves undefined become U+0081 and the like, so the
// way back is exact.
std::string displayText(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text; nothing when a character has none.
std::optional<std::string> toWindows1252(std::string_view utf8);

// The first character of a UTF-8 text that Windows-1252 cannot hold, for messages.
std::string firstNotInWindows1252(std::string_view utf8);

// What a server said or a stored value holds, made safe for a screen, a file
// or a terminal: invalid UTF-8 becomes U+FFFD; control characters (C0, DEL,
// C1, tab and line breaks included: a cell is one line) and the characters
// that reorder or break a line (bidi controls, U+2028, U+2029) become visible
// escapes such as "\x1b", "\u009b", "\u202e". Anything else is kept.
std::string visibleText(std::string_view text);
// The same for a text of several lines (a message): each line made visible,
// its tabs and line breaks kept (a CR LF as LF).
std::string visibleLines(std::string_view text);

// A cell a spreadsheet reads as text: one that starts with what would start a
// formula ('=', '+', '-', '@', tab, CR) gets a leading apostrophe.
std::string spreadsheetSafe(std::string cell);

}  // namespace db
