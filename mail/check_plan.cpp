/*
 * Turns a company's stored mail settings into one connection attempt, or into a reason not to try,
 * and derives from an attempt what curl needs: URL, TLS level, version range, cipher list, and
 * keys for its server and login. planCheck checks host, then port, then TLS type, and stops at the
 * first problem; notes and the obsolete warning never stop it. groupChecks runs planCheck for
 * every company and merges companies whose attempts match field by field, so each distinct attempt
 * is tried once. The probe builders copy an attempt and strip the login and the verification, for
 * follow-up checks after a refusal.
 */
#include "check_plan.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace mail {

namespace {

// Strips spaces, tabs, CR and LF from both ends only. The result views the caller's characters, so
// it lives only as long as they do. An all-blank input gives an empty view.
std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Parses the whole trimmed text as a decimal int. Missing, blank, partly numeric ("25x") or
// out-of-range text gives nullopt, so a caller can tell "not a number" from 0. from_chars takes a
// leading minus, so "-1" parses to -1, and callers check the range themselves.
std::optional<int> number(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const std::string_view t = trimmed(*text);
    int n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return n;
}

}  // namespace

std::string Attempt::url() const
{
    return std::string(mode == TlsMode::Implicit ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
}

long Attempt::useSslLevel() const
{
    // Require insists on STARTTLS whether or not there is a login. Explicit without a login only
    // tries, so a server lacking STARTTLS still gets its plain session checked.
    switch (mode) {
    case TlsMode::Require:
        return CURLUSESSL_ALL;
    case TlsMode::Explicit:
        return authenticate ? CURLUSESSL_ALL : CURLUSESSL_TRY;
    default:
        return CURLUSESSL_NONE;  // smtps:// is TLS by its scheme
    }
}

// Pins both ends of the TLS range to one version by OR-ing curl's minimum and maximum constants.
// For example, exactMinor 2 gives TLSv1_2 | MAX_TLSv1_2, so the handshake succeeds only if the
// server takes exactly TLS 1.2. Any value outside 0..3, including the -1 default, leaves curl's
// default range.
long Attempt::sslVersionOption() const
{
    static const long mins[] = {CURL_SSLVERSION_TLSv1_0, CURL_SSLVERSION_TLSv1_1, CURL_SSLVERSION_TLSv1_2,
                                CURL_SSLVERSION_TLSv1_3};
    static const long maxs[] = {CURL_SSLVERSION_MAX_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_1,
                                CURL_SSLVERSION_MAX_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_3};
    if (exactMinor < 0 || exactMinor > 3)
        return CURL_SSLVERSION_DEFAULT;
    return mins[exactMinor] | maxs[exactMinor];
}

// Lower-cased so that different spellings of one host share one per-server count in a run. The
// port keeps servers on one host apart: "MX:587" and "mx:587" match, but "mx:25" is separate.
std::string Attempt::server() const
{
    std::string s = host + ":" + std::to_string(port);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The user name is lower-cased too, so two spellings of one login count as one account.
// Withheld-password attempts have authenticate off, so they get an empty mailbox as well.
std::string Attempt::mailbox() const
{
    if (!authenticate)
        return {};
    std::string s = host + '\x1f' + username;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string Attempt::cipherList() const
{
    // TLS 1.0 and 1.1 need SHA-1 signatures and CBC ciphers, which the default
    // security level refuses on our side: lowered for this attempt only, so a
    // refusal is the server's.
    return lowSecurity ? "DEFAULT:@SECLEVEL=0" : "";
}

// Trims, drops trailing dots of a fully qualified name and lower-cases before comparing, so a name
// written in capitals or ending in "." still matches. Only the exact listed names match, not their
// subdomains.
bool microsoft365SubmissionHost(std::string_view host)
{
    std::string h(trimmed(host));
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const char* const hosts[] = {"smtp.office365.com", "smtp-mail.outlook.com", "smtp.outlook.office365.com",
                                        "outlook.office365.com", "smtp.office365.us"};
    return std::find(std::begin(hosts), std::end(hosts), h) != std::end(hosts);
}

// Normalised as above. Matches "invalid" itself or any name with at least one character before
// ".invalid": "mail.invalid" and "INVALID." match, while ".invalid" alone (size 8) does not.
bool reservedInvalidName(std::string_view host)
{
    std::string h(trimmed(host));
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return h == "invalid" || (h.size() > 8 && h.ends_with(".invalid"));
}

// Any negative minor reads as SSL 3. Otherwise the number is appended as is, so 2 gives "TLS 1.2".
std::string tlsName(int minor)
{
    return minor < 0 ? "SSL 3" : "TLS 1." + std::to_string(minor);
}

std::string tlsDisplayName(std::string_view n)
{
    // Bare "TLSv1" needs its own case because the prefix rule would give "TLS 1". Names matching
    // neither prefix come back unchanged.
    if (n == "TLSv1")
        return "TLS 1.0";
    if (n.starts_with("TLSv"))
        return "TLS " + std::string(n.substr(4));
    if (n.starts_with("SSLv"))
        return "SSL " + std::string(n.substr(4));
    return std::string(n);
}

Plan planCheck(const ServerSettings& s)
{
    Plan plan;
    const std::string_view host = trimmed(s.host);
    if (host.empty()) {
        plan.problem = "no server name";
        return plan;
    }
    // A name or an IPv4 address, or an IPv6 address (bracketed in the URL);
    // nothing that would read as another part of a URL.
    const bool v6 = host.find(':') != std::string_view::npos
                    && host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    // Example: "host:25" has a colon, but its letters are not hex, so it is not taken as IPv6, and
    // the colon then fails this name check.
    if (!v6 && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
                   != std::string_view::npos) {
        plan.problem = "server name \"" + s.host + "\" is not a host name";
        return plan;
    }
    Attempt a;
    // The brackets are added here so that url() and server() both carry them: "::1" becomes
    // "[::1]".
    a.host = v6 ? "[" + std::string(host) + "]" : std::string(host);
    // The application's mail component falls back to port 25 without one.
    if (!trimmed(s.port).empty()) {
        // A blank port keeps the Attempt's default of 25. Otherwise the whole text must be an
        // integer from 1 to 65535, so "0", "70000" and "25a" each stop the plan.
        const auto port = number(s.port);
        if (!port || *port < 1 || *port > 65535) {
            plan.problem = "port \"" + s.port + "\" is not a port number";
            return plan;
        }
        a.port = *port;
    }

    // Without "Use SSL" the application attaches no TLS layer: the TLS type
    // cannot take effect. A missing TLS type reads as 0, "None".
    int tls = 0;
    if (!s.useSsl) {
        // number() == 0 only for text reading 0. So with Use SSL off, a type of 1 to 3, or text
        // that is not a number, earns the note, while "0" stays silent.
        if (s.tlsType && !trimmed(*s.tlsType).empty() && number(s.tlsType) != 0)
            plan.note = "Use SSL is off: the TLS type does not apply";
    } else if (s.tlsType && !trimmed(*s.tlsType).empty()) {
        const auto n = number(s.tlsType);
        // Types 0 to 3 map in order onto Plain, Implicit, Require and Explicit. So Use SSL on with
        // TLS type 0 still gives a Plain attempt.
        if (!n || *n < 0 || *n > 3) {
            plan.problem = "TLS type \"" + *s.tlsType + "\" is none the application knows";
            return plan;
        }
        tls = *n;
    }
    a.mode = !s.useSsl ? TlsMode::Plain : TlsMode(tls);

    if (a.mode != TlsMode::Plain) {
        int ssl = 3;  // the application's TLS component's own default, sslvTLSv1
        // A missing, blank, non-numeric or out-of-range SSL type is read as 3, with a note saying
        // so.
        const auto n = number(s.sslType);
        if (n && *n >= 0 && *n <= 3)
            ssl = *n;
        else
            plan.note = (s.sslType && !trimmed(*s.sslType).empty() ? "SSL type \"" + *s.sslType + "\""
                                                                     : std::string("no SSL type"))
                        + ": tried as sslvTLSv1";
        // Type 3 (sslvTLSv1) pins the attempt to TLS 1.0 with the security level lowered. Types 0
        // to 2 keep exactMinor at -1, the highest version both sides share.
        if (ssl == 3) {
            a.exactMinor = 0;
            a.lowSecurity = true;
        }
        // sslvSSLv23, and the probe behind an obsolete type: the highest version both sides have.
        if (ssl == 0 || ssl == 2)
            plan.obsolete = std::string(ssl == 0 ? "SSL 2" : "SSL 3")
                            + " is obsolete: this company cannot send to any current server";
    }
    if (s.smtpAuth) {
        // Without TLS the password would go in clear: it is never sent.
        if (a.mode == TlsMode::Plain) {
            a.withheldPassword = true;
        } else {
            // Only encrypted modes carry the credentials into the attempt, which also makes them
            // part of its identity in groupChecks.
            a.authenticate = true;
            a.username = s.username;
            a.password = s.password;
        }
    }
    plan.attempt = a;
    return plan;
}

// Example: Explicit with a login counts 3 + 4 + 2 = 9 trips, Implicit without one 3 + 2 = 5, and
// Plain 3.
int expectedRoundTrips(const Attempt& a)
{
    int trips = 3;  // greeting, EHLO, QUIT
    if (a.mode == TlsMode::Require || a.mode == TlsMode::Explicit)
        trips += 4;  // STARTTLS, the handshake, EHLO again
    else if (a.mode == TlsMode::Implicit)
        trips += 2;  // the handshake
    if (a.authenticate)
        trips += 2;
    return trips;
}

// Keeps the base's host, port and mode, then drops everything that could fail for reasons other
// than the version: the login, the certificate check and the default security level.
Attempt versionProbe(const Attempt& base, int minor)
{
    Attempt p = base;
    p.exactMinor = minor;
    p.lowSecurity = true;
    p.verify = false;
    p.authenticate = false;
    p.withheldPassword = false;
    p.username.clear();
    p.password.clear();
    return p;
}

Attempt certificateProbe(const Attempt& base)
{
    // Reuses versionProbe at the base's own version, then restores the base's security level, so
    // the handshake matches the refused one and only the verification and login differ.
    Attempt p = versionProbe(base, base.exactMinor);
    p.lowSecurity = base.lowSecurity;
    return p;
}

std::string serverText(const ServerSettings& s)
{
    // Works on the raw settings, not on a plan, so it also shows settings that planCheck rejects.
    // A blank port shows as 25, matching planCheck's default.
    const std::string_view port = trimmed(s.port);
    return std::string(trimmed(s.host)) + ":" + std::string(port.empty() ? "25" : port);
}

// Companies whose settings cannot be tried each get a group of their own with no attempt; such
// groups are never merged. The others are keyed on every field that changes what goes over the
// wire, user name and password included, so companies merge only when their attempts match. Groups
// keep the order in which each key first appears.
std::vector<CheckGroup> groupChecks(const std::vector<Company>& companies)
{
    std::vector<CheckGroup> groups;
    std::map<std::string, std::size_t> byAttempt;
    for (std::size_t i = 0; i < companies.size(); ++i) {
        const Plan plan = planCheck(companies[i].settings);
        if (!plan.attempt) {
            groups.push_back({std::nullopt, {i}});
            continue;
        }
        const Attempt& a = *plan.attempt;
        const char sep = '\x1f';
        std::string key = a.url() + sep + std::to_string(int(a.mode)) + sep + std::to_string(a.exactMinor) + sep
                          + (a.lowSecurity ? "l" : "") + (a.verify ? "v" : "") + (a.authenticate ? "a" : "")
                          + (a.withheldPassword ? "w" : "") + sep
                          + a.username + sep + a.password;
        // try_emplace stores the index the new group is about to get. On a repeated key it leaves
        // the map alone, and the company joins the existing group.
        const auto [at, added] = byAttempt.try_emplace(std::move(key), groups.size());
        if (added)
            groups.push_back({plan.attempt, {i}});
        else
            groups[at->second].companies.push_back(i);
    }
    return groups;
}

}  // namespace mail
