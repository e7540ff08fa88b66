#pragma once
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace activity {

// Local wall-clock time broken into fields, to the millisecond.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

using Clock = std::function<LocalTime()>;
LocalTime localNow();
// A moment in seconds since the epoch, in local time.
LocalTime localTime(std::time_t seconds);

// "yyyy-mm-dd HH:nn:ss.zzz"
std::string timestamp(const LocalTime& t);
// The moment now in local time with its offset from UTC, as ISO 8601 has it:
// "2026-12-13T10:15:30.123+01:00".
std::string isoTimestampNow();
// "yyyy-mm-dd HH:nn:ss.zzz -- text"
std::string logEntry(const LocalTime& t, std::string_view text);

// The error box's text: a full stop is appended unless the message is empty
// or ends with a character that sorts at or below it.
std::string errorBoxText(std::string_view message);

// The program file's name without folder, cut at its first full stop, the
// first character as is and the rest in lower case.
std::string applicationTitle(std::string_view programPath);

}  // namespace activity
