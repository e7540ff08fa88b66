#pragma once
// What a mail-server check tries for a company's settings, and how its
// outcome reads. Plain code: no curl handles, no widgets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/working_table.h"

namespace mail {

// The settings a mail client of the business application connects with.
struct ServerSettings {
    std::string host, port;
    bool useSsl = false;
    std::optional<std::string> sslType;  // "0" to "3" as stored; missing or other text
    std::optional<std::string> tlsType;
    bool smtpAuth = false;
    std::string username, password;
    bool operator==(const ServerSettings&) const = default;
};

enum class TlsMode { Plain, Implicit, Require, Explicit };

// One connection attempt, everything the wire sees.
struct Attempt {
    std::string host;  // as written into the URL ([v6] bracketed)
    int port = 25;
    TlsMode mode = TlsMode::Plain;
    int exactMinor = -1;       // TLS 1.exactMinor only; -1: the highest both sides have
    bool lowSecurity = false;  // TLS library's security level 0, for old versions
    bool verify = true;        // certificate against trusted authorities and the host name
    bool authenticate = false;
    std::string username, password;
    // The settings log in, but the session would not be encrypted: the
    // password is never sent, and the attempt ends after EHLO.
    bool withheldPassword = false;
    bool operator==(const Attempt&) const = default;

    std::string url() const;      // smtp://host:port or smtps://host:port
    // CURLUSESSL_NONE / TRY / ALL; Explicit with a password needs TLS, so
    // that curl never sends it in clear when STARTTLS is missing or refused.
    long useSslLevel() const;
    // "host:port" in lower case: the server a connection goes to.
    std::string server() const;
    // The account logged into ("host\x1fuser", lower case); empty without a login.
    std::string mailbox() const;
    long sslVersionOption() const;  // CURLOPT_SSLVERSION
    std::string cipherList() const;  // empty: the library's default
};

// The check a company's settings ask for.
struct Plan {
    std::optional<Attempt> attempt;  // nothing: the settings cannot be tried
    std::string problem;             // why nothing is tried
    std::string note;                // how a missing value was read
    std::string obsolete;            // the SSL type no current library speaks
};

Plan planCheck(const ServerSettings& settings);

// Round trips an attempt's connect phase and its QUIT take when all goes
// well: the longest sessions start first, so that a run of more than run at
// once ends soonest.
int expectedRoundTrips(const Attempt& attempt);

// The attempt that asks whether the server takes exactly TLS 1.minor: no
// authentication, no certificate check, the lowest security level.
Attempt versionProbe(const Attempt& base, int minor);

// The attempt that fetches the server's certificate after it failed
// verification: the same TLS, no verification, no authentication.
Attempt certificateProbe(const Attempt& base);

// "SSL 3", "TLS 1.0", ... for a probe's minor version (0 to 3).
std::string tlsName(int minor);
// "TLSv1.2" / "TLSv1" (OpenSSL's names) to "TLS 1.2" / "TLS 1.0".
std::string tlsDisplayName(std::string_view openSslName);

// Microsoft 365's (and Outlook.com's) hosts for mail programs that log in with
// a password, whose basic authentication Microsoft turns off.
bool microsoft365SubmissionHost(std::string_view host);

// True for names the resolver must never look up: RFC 6761 reserves
// ".invalid" for names that do not exist.
bool reservedInvalidName(std::string_view host);

// Companies whose settings make the same attempt are checked once.
struct Company {
    std::optional<std::int32_t> entity;
    std::string description;
    ServerSettings settings;  // what is tried of `values`
    settings::Values values;  // every setting, as the working table holds them
};
struct CheckGroup {
    std::optional<Attempt> attempt;      // nothing: not tried (see the companies' plans)
    std::vector<std::size_t> companies;  // indexes into the list given
};
std::vector<CheckGroup> groupChecks(const std::vector<Company>& companies);

// "host:port" as the table shows it.
std::string serverText(const ServerSettings& settings);

}  // namespace mail
