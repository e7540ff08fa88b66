// A server's certificate as curl describes it: its lines and its dates.
#include "fuzz_input.h"
#include "mail/outcome.h"
#include "mail/report.h"
#include "visible.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::int64_t now = 1797120000 + std::int64_t(in.byte()) * 86400 * 30;  // 2026-12 and on
    const std::string date = in.text();
    if (const auto t = mail::certificateTime(date)) {
        const std::string day = mail::dateText(*t);
        FUZZ_CHECK(day.size() >= 10 && day.size() < 32);
        (void)mail::daysLeft(*t, now);
        FUZZ_CHECK(!mail::expiryText(*t, now).empty());
    }
    std::vector<std::string> lines;
    for (std::string line : in.texts())
        lines.push_back(std::move(line));
    const mail::Certificate c = mail::certificateFrom(lines);
    (void)mail::certificateNames(c);
    mail::ResultRow row;
    row.entity = 1;
    row.done = true;
    row.certificate = c;
    row.checkedAt = now;
    // What the table and the log show of it is visible text.
    for (const std::string& cell : mail::reportCells(row))
        FUZZ_CHECK(fuzz::visibleOnly(cell));
    return 0;
}
