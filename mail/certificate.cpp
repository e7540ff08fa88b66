/*
 * Turns curl's "Key:value" description of a server certificate into a Certificate and renders its
 * dates. certificateFrom picks out the subject, issuer, alternative names and expiry, passing the
 * expiry text through certificateTime, which accepts two date layouts and yields seconds since
 * 1970 in UTC. daysLeft, dateText and expiryText work on those seconds against a now the caller
 * passes in. certificateNames reads the names back from the stored alternative names or, failing
 * those, from the subject's CN. All date arithmetic is integer work on the Gregorian calendar,
 * with no time zone or clock involved.
 */
#include "certificate.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace mail {

namespace {

// Days since 1970-01-01 of a date of the Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March so that a leap day is the last day of its year. For 1970-01-01, y
    // becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 + 135080 − 719468 gives
    // 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// plural(1, "day") gives "1 day"; 0 and every other count get an "s", as in "0 days".
std::string plural(int n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

Certificate certificateFrom(const std::vector<std::string>& fields)
{
    Certificate c;
    // A later line with the same key replaces the earlier value, and an unreadable expiry date
    // sets expires back to empty.
    for (const std::string& f : fields) {
        const auto colon = f.find(':');
        if (colon == std::string::npos)
            continue;
        // Splits at the first colon only, so the value keeps any further colons, as in
        // "DNS:localhost"; lines without a colon are skipped.
        const std::string_view key(f.data(), colon), value = std::string_view(f).substr(colon + 1);
        if (key == "Subject")
            c.subject = value;
        else if (key == "Issuer")
            c.issuer = value;
        else if (key == "X509v3 Subject Alternative Name")
            c.altNames = value;
        else if (key == "Expire date" || key == "Expire Date")  // OpenSSL's; curl's own (Schannel's)
            c.expires = certificateTime(value);
    }
    return c;
}

std::optional<std::int64_t> certificateTime(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0, monthNumber = 0;
    const std::string t(text);
    // Widths bound every number: a longer one is no date, never an overflow.
    int end = 0;
    // sscanf returns 6 only when every field was read, and %n then sets end to where the year
    // stopped. A month name not in the table leaves monthNumber at 0, which the range check below
    // rejects.
    if (std::sscanf(t.c_str(), "%3s %2d %2d:%2d:%2d %4d%n", month, &day, &hour, &minute, &second, &year, &end) == 6) {
        const auto m = std::find(months.begin(), months.end(), std::string_view(month));
        monthNumber = m == months.end() ? 0 : int(m - months.begin()) + 1;
    } else if (end = 0; std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &monthNumber, &day, &hour, &minute,
                                    &second, &end)
                        != 6 || end == 0) {
        // OpenSSL's "Dec  3 05:32:05 2027 GMT" above; curl's own reading of
        // a certificate (Schannel's) says "2027-12-03 05:32:05 GMT".
        return std::nullopt;
    }
    // The date must end at the string's end or at a blank, so "Dec 15 05:32:05 20261" stops the
    // year at 2026 and fails here; a second of 60 is accepted.
    if ((t[std::size_t(end)] != '\0' && t[std::size_t(end)] != ' ') || monthNumber < 1 || monthNumber > 12 || day < 1
        || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || year < 0)
        return std::nullopt;
    // The fields are combined in int64 after daysFromCivil, so 1970-01-02 00:00:01 gives 1 × 86400
    // + 1 = 86401.
    return daysFromCivil(year, unsigned(monthNumber), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

int daysLeft(std::int64_t expires, std::int64_t now)
{
    // A positive gap rounds up and a negative one truncates toward zero. 4 days 23 hours (431999
    // s) gives (431999 + 86399) / 86400 = 5, 1.5 days past (−129600 s) gives −1, and the moment of
    // expiry gives 0.
    const std::int64_t s = expires - now;
    return int(s > 0 ? (s + 86399) / 86400 : -((-s) / 86400));
}

// Inverse of daysFromCivil that drops the time of day. Negative seconds are first floored to whole
// days, so −1 s gives (−1 − 86399) / 86400 = −1 day and prints 1969-12-31.
std::string dateText(std::int64_t seconds)
{
    // civil_from_days
    std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp 10 and 11 are January and February, and those fall in the
    // following year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = std::int64_t(yoe) + era * 400 + (m <= 2);
    char buf[32];
    // Years below 1000 are zero-padded to four digits.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

// When expires equals now, the expired branch runs with days 0 and gives "expired ... (today)". An
// expiry less than a day ago also reads as today, because daysLeft truncates.
std::string expiryText(std::int64_t expires, std::int64_t now)
{
    const int days = daysLeft(expires, now);
    if (expires > now)
        return "expires " + dateText(expires) + " (" + plural(days, "day") + " left)";
    return "expired " + dateText(expires) + " (" + (days == 0 ? std::string("today") : plural(-days, "day") + " ago")
           + ")";
}

std::vector<std::string> certificateNames(const Certificate& c)
{
    std::vector<std::string> names;
    std::string_view alt = c.altNames;
    // Each comma-separated item is trimmed on the left only; only items starting with DNS: or IP
    // Address: are kept.
    while (!alt.empty()) {
        const auto comma = alt.find(',');
        std::string_view item = alt.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        for (std::string_view kind : {"DNS:", "IP Address:"})
            if (item.starts_with(kind))
                names.emplace_back(item.substr(kind.size()));
        if (comma == std::string_view::npos)
            break;
        alt.remove_prefix(comma + 1);
    }
    // Falls back to the subject only when no DNS or IP name was found.
    if (names.empty()) {
        // "CN = mail.example" (OpenSSL's one-line form) or "CN=mail.example"
        // (curl's own, with Schannel), among other parts.
        std::string_view s = c.subject;
        for (std::string_view cn : {"CN = ", "CN="})
            if (const auto at = s.find(cn); at != std::string_view::npos && (at == 0 || s[at - 1] == ' ')) {
                s.remove_prefix(at + cn.size());
                names.emplace_back(s.substr(0, s.find(',')));
                break;
            }
    }
    return names;
}

}  // namespace mail
