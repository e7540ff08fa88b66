// Stored bytes in any encoding: shown as text and written back as the same
// bytes; made visible, they carry nothing that moves a cursor or reorders a line.
#include "db/text_encoding.h"
#include "fuzz_input.h"
#include "visible.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = db::displayText(bytes);
    FUZZ_CHECK(db::isUtf8(shown));
    if (db::isUtf8(bytes)) {
        FUZZ_CHECK(shown == bytes);
    } else {
        // A SQL_ASCII store's Windows-1252: the way back is exact.
        const auto back = db::toWindows1252(shown);
        FUZZ_CHECK(back && *back == bytes);
        FUZZ_CHECK(db::firstNotInWindows1252(shown).empty());
    }
    // Texts that are not UTF-8 at all (the editors never give one) are refused, not read past.
    // (Windows-1252 bytes that happen to be UTF-8 as well read back as UTF-8:
    // a stored text carries no mark of its encoding.)
    const auto legacy = db::toWindows1252(bytes);
    if (legacy)
        FUZZ_CHECK(db::isUtf8(bytes));
    if (legacy && !db::isUtf8(*legacy))
        FUZZ_CHECK(db::displayText(*legacy) == bytes);
    (void)db::firstNotInWindows1252(bytes);

    FUZZ_CHECK(fuzz::visibleOnly(db::visibleText(bytes)));
    FUZZ_CHECK(fuzz::visibleOnly(db::visibleLines(bytes), "\n\t"));
    const std::string cell = db::spreadsheetSafe(bytes);
    FUZZ_CHECK(cell.empty() || std::string_view("=+-@\t\r").find(cell.front()) == std::string_view::npos
               || cell.front() == '\'');
    return 0;
}
