#pragma once
// A server's certificate as curl describes it, and the dates it carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// A server's certificate as curl describes it (CURLOPT_CERTINFO).
struct Certificate {
    std::string subject, issuer;
    std::string altNames;                 // "IP Address:127.0.0.1, DNS:localhost"
    std::optional<std::int64_t> expires;  // seconds since 1970, UTC
    bool known() const { return !subject.empty() || expires; }
    bool operator==(const Certificate&) const = default;
};
// From the first certificate's "Key:value" lines of curl's description.
Certificate certificateFrom(const std::vector<std::string>& lines);
// "Dec 15 05:32:05 2026 GMT" (OpenSSL's form) as seconds since 1970.
std::optional<std::int64_t> certificateTime(std::string_view text);
// Whole days until it expires, rounded up: 5 in 4 days and 23 hours; 0 or
// less once it has.
int daysLeft(std::int64_t expires, std::int64_t now);
// "2026-12-15".
std::string dateText(std::int64_t seconds);
// "expires 2026-12-15 (2 days left)", "expired 2026-12-10 (3 days ago)".
std::string expiryText(std::int64_t expires, std::int64_t now);
// The names the certificate is for: its DNS and IP names, else its CN.
std::vector<std::string> certificateNames(const Certificate& certificate);

}  // namespace mail
