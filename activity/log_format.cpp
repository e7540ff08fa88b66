/*
 * Turns system time into local broken-down fields and formats them as log stamps, ISO 8601 stamps
 * with a UTC offset, log entries, error-box text and a program title. brokenDown wraps the
 * platform's reentrant localtime and gmtime variants. localNow keeps its last conversion in
 * function statics shared by every call.
 */
#include "log_format.h"

#include <cstdio>
#include <ctime>

namespace activity {

namespace {

// The moment in local time, or in UTC.
std::tm brokenDown(std::time_t secs, bool utc = false)
{
    std::tm tm{};
#ifdef _WIN32
    utc ? gmtime_s(&tm, &secs) : localtime_s(&tm, &secs);
#else
    utc ? gmtime_r(&secs, &tm) : localtime_r(&secs, &tm);
#endif
    return tm;
}

}  // namespace

LocalTime localTime(std::time_t secs)
{
    const std::tm tm = brokenDown(secs);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

LocalTime localNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // A batch logs thousands of entries within one second: convert it once.
    static std::time_t convertedSecs = -1;
    static std::tm tm{};
    if (secs != convertedSecs) {
        tm = brokenDown(secs);
        convertedSecs = secs;
    }
    const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

std::string timestamp(const LocalTime& t)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    return stamp;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at its end. For example, 1970-01-01 gives y=1969, era 4, yoe 369, doy 306,
    // doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

long long secondsOf(const std::tm& t)
{
    return daysFromCivil(t.tm_year + 1900, unsigned(t.tm_mon + 1), unsigned(t.tm_mday)) * 86400
         + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

}  // namespace

std::string isoTimestampNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const std::tm local = brokenDown(secs), utc = brokenDown(secs, true);
    // The same instant is read as local and as UTC fields, and each is turned into seconds. For
    // example, local 10:15 and UTC 09:15 on one day give 60 minutes, printed as +01:00.
    const long long offset = (secondsOf(local) - secondsOf(utc)) / 60;  // minutes east of UTC
    const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                  offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return out;
}

std::string logEntry(const LocalTime& t, std::string_view text)
{
    std::string out = timestamp(t);
    out += " -- ";
    out += text;
    return out;
}

std::string errorBoxText(std::string_view message)
{
    std::string out(message);
    // The comparison is unsigned, so UTF-8 bytes (128 and up) sort above '.'. A message ending in
    // 'é' gets a stop; one ending in '!' or ')' does not.
    if (!out.empty() && static_cast<unsigned char>(out.back()) > '.')
        out += '.';
    return out;
}

std::string applicationTitle(std::string_view path)
{
    if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (auto dot = path.find('.'); dot != std::string_view::npos)
        path = path.substr(0, dot);
    std::string out(path);
    // The loop starts at 1, so the first character keeps its case, and only ASCII A-Z are lowered.
    // For example, "C:\bin\MyTool.Exe" gives "Mytool".
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = char(out[i] - 'A' + 'a');
    return out;
}

}  // namespace activity
