// libFuzzer target: the Log's line of a refused statement from any bytes a
// database server might send: the line is UTF-8, and the server's words in it
// hold no control character but the line breaks and tabs they had. Input:
// SQLSTATE, statement and message, separated by NUL bytes.
//
//   bash scripts/fuzz.sh 60 refused_entry
#include "activity/activity_log.h"
#include "db/errors.h"
#include "db/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (auto& part : parts) {
        const std::size_t end = input.find('\0');
        part = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    activity::ActivityLog log([] { return activity::LocalTime{2026, 12, 13, 9, 7, 5, 42}; });
    const db::Refusal refusal{std::string(parts[0]), std::string(parts[1])};
    log.refused("db : ", {"select 1"}, {}, refusal, parts[2]);
    if (log.entries().size() != 2)
        std::abort();
    const std::string& entry = log.entries().back();
    if (!db::isUtf8(entry))
        std::abort();
    // The server's words: after the statement as the line shows it.
    const std::string statement =
        db::isUtf8(refusal.statement) ? refusal.statement : db::displayText(refusal.statement);
    const std::string head = "2026-12-13 09:07:05.042 -- db : REFUSED (SQLSTATE " + db::visibleText(refusal.sqlState)
                           + "): " + statement + " -- ";
    if (entry.compare(0, head.size(), head) != 0)
        std::abort();
    for (std::size_t i = head.size(); i < entry.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(entry[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            std::abort();
    }
    if (db::visibleText(refusal.sqlState).find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
