/*
 * Turns seconds since the epoch into local calendar fields and formats them as log timestamps, log
 * entries, error-box text and a title taken from a program path. localNow keeps the last converted
 * second in static variables, so every entry logged within one second reuses one conversion.
 */
#include "log_format.h"

#include <cstdio>
#include <ctime>

namespace app {

namespace {

std::tm brokenDown(std::time_t secs)
{
    std::tm tm{};
#ifdef _WIN32
    // localtime_s and localtime_r take their two arguments in opposite order; both fill the zeroed
    // tm.
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return tm;
}

}  // namespace

LocalTime localTime(std::time_t secs)
{
    const std::tm tm = brokenDown(secs);
    // tm_year counts from 1900 and tm_mon from 0, so January becomes 1; whole seconds carry no
    // milliseconds.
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
    // The millisecond comes from the same clock reading as secs, so it always belongs to the
    // second just converted.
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
    // A period follows a last byte above '.', such as a letter, a digit or any UTF-8 byte:
    // "failed" becomes "failed.", while "done.", "ok!" and "(x)" stay as they are.
    if (!out.empty() && static_cast<unsigned char>(out.back()) > '.')
        out += '.';
    return out;
}

std::string applicationTitle(std::string_view path)
{
    // "C:\bin\MAILTOOL.exe" keeps "MAILTOOL.exe", is cut at its first dot to "MAILTOOL" and, each
    // letter after the first lowered, gives "Mailtool".
    if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    if (auto dot = path.find('.'); dot != std::string_view::npos)
        path = path.substr(0, dot);
    std::string out(path);
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = char(out[i] - 'A' + 'a');
    return out;
}

}  // namespace app
