/*
 * Checks a sender against a domain's SPF policy by RFC 7208, reading DNS only through the caller's
 * lookup. parseSpf splits a v=spf1 record into mechanisms and modifiers, refusing the whole record
 * on its first bad term, and expandMacros builds a name from the sender's details. checkHost runs
 * an Evaluation whose check and evaluate recurse through include and redirect, counting lookups
 * and empty answers against their limits and keeping the chain of domains to catch loops. A
 * question the lookup cannot answer yet is added to the wanted list, and a thrown Missing abandons
 * the run, marking it incomplete.
 */
#include "spf.h"

#include "db/text_encoding.h"

#include <ares.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <set>

namespace mail {

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An address in network byte order; IPv4 fills only the first 4 bytes and leaves the rest zero.
struct Ip {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
};

std::optional<Ip> parseIp(const std::string& text, bool v6)
{
    Ip ip;
    ip.v6 = v6;
    if (ares_inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), ip.bytes.data()) != 1)
        return std::nullopt;
    return ip;
}

std::optional<Ip> anyIp(const std::string& text)
{
    return parseIp(text, text.find(':') != std::string::npos);
}

// Compares the leading `bits` bits, most significant first; a prefix outside 0 to the family's
// length, such as the -1 of an unset prefix, compares the whole address. Addresses of different
// families never match.
bool sameNetwork(const Ip& a, const Ip& b, int bits)
{
    if (a.v6 != b.v6)
        return false;
    const int all = a.v6 ? 128 : 32;
    if (bits < 0 || bits > all)
        bits = all;
    for (int i = 0; i < bits; ++i) {
        // Bit i sits in byte i/8 at shift 7 - i%8: bit 10 is byte 1, shift 5.
        const int byte = i / 8, bit = 7 - i % 8;
        if (((a.bytes[std::size_t(byte)] >> bit) & 1) != ((b.bytes[std::size_t(byte)] >> bit) & 1))
            return false;
    }
    return true;
}

// One to three decimal digits, which keeps the std::stoi calls below from throwing or overflowing.
bool digits(const std::string& s)
{
    return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A macro-string's syntax (RFC 7208 section 7.1).
bool validMacroString(const std::string& s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Every character must be visible ASCII; spaces never reach here because parseSpf splits
        // terms on them.
        if (c < 0x21 || c > 0x7E)
            return false;
        if (c != '%')
            continue;
        if (++i >= s.size())
            return false;
        // %%, %_ and %- are the literal escapes and take no braces.
        if (s[i] == '%' || s[i] == '_' || s[i] == '-')
            continue;
        if (s[i] != '{')
            return false;
        // A macro needs a closing brace and a non-empty body: a letter, optional digits, an
        // optional r, then delimiter characters, so %{ir} and %{d2.} pass while %{x} and %{} fail.
        const std::size_t close = s.find('}', i);
        if (close == std::string::npos || close == i + 1)
            return false;
        const std::string body = s.substr(i + 1, close - i - 1);
        if (std::string("slodiphcrtvSLODIPHCRTV").find(body[0]) == std::string::npos)
            return false;
        std::size_t k = 1;
        while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k])))
            ++k;
        if (k < body.size() && (body[k] == 'r' || body[k] == 'R'))
            ++k;
        for (; k < body.size(); ++k)
            if (std::string(".-+,/_=").find(body[k]) == std::string::npos)
                return false;
        i = close;
    }
    return true;
}

// "name/24//64" into the name and its prefixes.
std::string takeCidr(std::string value, int& cidr4, int& cidr6, bool dual, std::string& error)
{
    // The IPv6 prefix after // is split off only for a and mx (dual), and first, so the single
    // slash found next is IPv4's: /24//64 gives cidr4 24, cidr6 64 and an empty name.
    if (const auto at = value.find("//"); dual && at != std::string::npos) {
        const std::string n = value.substr(at + 2);
        if (!digits(n) || std::stoi(n) > 128)
            error = "the IPv6 prefix \"/" + n + "\" is not a number from 0 to 128";
        else
            cidr6 = std::stoi(n);
        value.erase(at);
    }
    if (const auto at = value.rfind('/'); at != std::string::npos) {
        const std::string n = value.substr(at + 1);
        // With dual the single-slash prefix is IPv4's, capped at 32; for ip4 and ip6 the cap is
        // 128 and parseSpf narrows it to 32 for ip4. A bad prefix leaves the int untouched but is
        // still cut from the name.
        const int max = dual ? 32 : 128;
        if (!digits(n) || std::stoi(n) > max)
            error = "the prefix \"/" + n + "\" is not a number from 0 to " + std::to_string(max);
        else
            cidr4 = std::stoi(n);
        value.erase(at);
    }
    return value;
}

}  // namespace

std::string_view spfResultName(SpfResult r)
{
    switch (r) {
    case SpfResult::None: return "none";
    case SpfResult::Neutral: return "neutral";
    case SpfResult::Pass: return "pass";
    case SpfResult::Fail: return "fail";
    case SpfResult::SoftFail: return "softfail";
    case SpfResult::TempError: return "temperror";
    case SpfResult::PermError: return "permerror";
    }
    return "";
}

// The version tag is case-insensitive and must end the text or be followed by a space, so v=spf10
// is refused.
bool isSpfRecord(const std::string& txt)
{
    return txt.size() >= 6 && lower(txt.substr(0, 6)) == "v=spf1" && (txt.size() == 6 || txt[6] == ' ');
}

SpfRecord parseSpf(const std::string& record)
{
    SpfRecord out;
    // Any failure empties the terms, so a record with an error carries no terms at all.
    auto fail = [&](std::string why) {
        out.error = std::move(why);
        out.terms.clear();
        return out;
    };
    std::vector<std::string> words;
    // Starts after the six-character version tag, so callers pass only text isSpfRecord accepted;
    // runs of spaces are skipped, and other whitespace stays inside a word and later fails its
    // term.
    for (std::size_t i = 6; i < record.size();) {
        if (record[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(record.find(' ', i), record.size());
        words.push_back(record.substr(i, end - i));
        i = end;
    }
    bool redirect = false, exp = false;
    for (const std::string& w : words) {
        SpfTerm t;
        t.text = w;
        // A word is a modifier only if = comes before any : or /: redirect=_spf.example.com is
        // one, include:x=y is a mechanism.
        const std::size_t mark = w.find_first_of("=:/");
        if (mark != std::string::npos && w[mark] == '=') {
            t.modifier = true;
            t.name = lower(w.substr(0, mark));
            t.value = w.substr(mark + 1);
            // Modifier names start with a letter; unknown modifiers are kept as terms, and
            // evaluate acts on redirect alone.
            const bool nameOk = !t.name.empty() && std::isalpha(static_cast<unsigned char>(t.name[0]))
                                && std::all_of(t.name.begin(), t.name.end(), [](char c) {
                                       return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
                                   });
            if (!nameOk || !validMacroString(t.value))
                return fail("\"" + w + "\" is not a valid term");
            if (t.name == "redirect" || t.name == "exp") {
                bool& seen = t.name == "redirect" ? redirect : exp;
                if (seen)
                    return fail("it has \"" + t.name + "=\" twice");
                seen = true;
                if (t.value.empty())
                    return fail("\"" + w + "\" names no domain");
            }
            out.terms.push_back(std::move(t));
            continue;
        }
        std::string m = w;
        // A leading + - ~ or ? is the qualifier; evaluate treats any qualifier other than -, ~ and
        // ? as pass.
        if (!m.empty() && std::string("+-~?").find(m[0]) != std::string::npos) {
            t.qualifier = m[0];
            m.erase(0, 1);
        }
        const std::size_t sep = m.find_first_of(":/");
        t.name = lower(m.substr(0, sep));
        // arg keeps its leading : or /, so hasDomain tells a:host from a/24.
        std::string arg = sep == std::string::npos ? std::string() : m.substr(sep);
        const bool hasDomain = !arg.empty() && arg[0] == ':';
        std::string error;
        if (t.name == "all") {
            if (!arg.empty())
                return fail("\"" + w + "\" is not a valid term");
        } else if (t.name == "include" || t.name == "exists") {
            if (!hasDomain || arg.size() < 2)
                return fail("\"" + w + "\" names no domain");
            t.value = arg.substr(1);
        } else if (t.name == "a" || t.name == "mx") {
            if (!arg.empty() && !hasDomain && arg[0] != '/')
                return fail("\"" + w + "\" is not a valid term");
            // a:/24 leaves an empty name and is refused; a/24 with no colon uses the current
            // domain when evaluated.
            std::string rest = hasDomain ? arg.substr(1) : arg;
            t.value = takeCidr(rest, t.cidr4, t.cidr6, true, error);
            if (hasDomain && t.value.empty())
                return fail("\"" + w + "\" names no domain");
        } else if (t.name == "ptr") {
            if (!arg.empty() && !hasDomain)
                return fail("\"" + w + "\" is not a valid term");
            t.value = hasDomain ? arg.substr(1) : "";
        } else if (t.name == "ip4" || t.name == "ip6") {
            if (!hasDomain)
                return fail("\"" + w + "\" names no address");
            // cidr stays -1 when no prefix is written, which sameNetwork treats as the full
            // address length.
            int cidr = -1, unused = -1;
            t.value = takeCidr(arg.substr(1), cidr, unused, false, error);
            const bool v6 = t.name == "ip6";
            if (error.empty() && !v6 && cidr > 32)
                error = "the prefix \"/" + std::to_string(cidr) + "\" is not a number from 0 to 32";
            (v6 ? t.cidr6 : t.cidr4) = cidr;
            // The address is parsed only once the prefix is sound, so a bad prefix is the error
            // reported.
            if (error.empty() && !parseIp(t.value, v6))
                error = "\"" + t.value + "\" is not an IPv" + (v6 ? "6" : "4") + " address";
        } else {
            return fail("\"" + w + "\" is not a mechanism SPF knows");
        }
        if (!error.empty())
            return fail("in \"" + w + "\", " + error);
        // Domain-specs of the other mechanisms must be valid macro-strings; ip4 and ip6 values
        // were checked as addresses instead.
        if (!t.value.empty() && t.name != "ip4" && t.name != "ip6" && !validMacroString(t.value))
            return fail("\"" + w + "\" is not a valid domain");
        out.terms.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> expandMacros(const std::string& macroString, const SpfSender& sender, const std::string& domain)
{
    // Uses the last @: the local part defaults to postmaster when missing or empty, and without an
    // @ the whole address serves as the sender domain.
    const std::size_t at = sender.mailFrom.rfind('@');
    std::string local = at == std::string::npos ? std::string() : sender.mailFrom.substr(0, at);
    if (local.empty())
        local = "postmaster";
    const std::string senderDomain = at == std::string::npos ? sender.mailFrom : sender.mailFrom.substr(at + 1);
    // An empty or unparsable sender.ip leaves ip empty, and v, i and c then cannot be expanded.
    const std::optional<Ip> ip = sender.ip.empty() ? std::nullopt : anyIp(sender.ip);
    std::string out;
    for (std::size_t i = 0; i < macroString.size(); ++i) {
        if (macroString[i] != '%') {
            out += macroString[i];
            continue;
        }
        if (++i >= macroString.size())
            return std::nullopt;
        if (macroString[i] == '%' || macroString[i] == '_' || macroString[i] == '-') {
            out += macroString[i] == '%' ? "%" : macroString[i] == '_' ? " " : "%20";
            continue;
        }
        if (macroString[i] != '{')
            return std::nullopt;
        const std::size_t close = macroString.find('}', i);
        if (close == std::string::npos || close == i + 1)
            return std::nullopt;
        const std::string body = macroString.substr(i + 1, close - i - 1);
        i = close;
        // The letter is matched case-insensitively; an upper-case one also URL-escapes the result
        // further down.
        const char letter = char(std::tolower(static_cast<unsigned char>(body[0])));
        std::string value;
        switch (letter) {
        case 's': value = sender.mailFrom; break;
        case 'l': value = local; break;
        case 'o': value = senderDomain; break;
        case 'd': value = domain; break;
        case 'h': value = sender.helo.empty() ? senderDomain : sender.helo; break;
        case 'p': value = "unknown"; break;
        case 'r': value = "unknown"; break;
        case 't': value = std::to_string(std::time(nullptr)); break;
        case 'v':
            if (!ip)
                return std::nullopt;
            value = ip->v6 ? "ip6" : "in-addr";
            break;
        case 'i':
        case 'c':
            if (!ip)
                return std::nullopt;  // a service's addresses are its own to know
            // An IPv6 i is written nibble by nibble with dots: bytes 0x20 0x01 start 2.0.0.1. An
            // IPv4 i and every c use sender.ip as written.
            if (ip->v6 && letter == 'i') {
                static const char hex[] = "0123456789abcdef";
                for (unsigned char b : ip->bytes) {
                    value += std::string(value.empty() ? "" : ".") + hex[b >> 4] + "." + hex[b & 15];
                }
            } else {
                value = sender.ip;
            }
            break;
        default: return std::nullopt;
        }
        // Digits give how many parts to keep from the right, capped at 1000; an explicit 0 is
        // refused.
        std::size_t k = 1;
        int keep = 0;
        while (k < body.size() && std::isdigit(static_cast<unsigned char>(body[k]))) {
            keep = std::min(keep * 10 + (body[k] - '0'), 1000);
            ++k;
        }
        if (k > 1 && keep == 0)
            return std::nullopt;
        bool reverse = false;
        if (k < body.size() && (body[k] == 'r' || body[k] == 'R')) {
            reverse = true;
            ++k;
        }
        std::string delimiters = body.substr(k);
        if (delimiters.empty())
            delimiters = ".";
        std::vector<std::string> parts{""};
        for (char c : value) {
            if (delimiters.find(c) != std::string::npos)
                parts.emplace_back();
            else
                parts.back() += c;
        }
        if (reverse)
            std::reverse(parts.begin(), parts.end());
        if (keep > 0 && std::size_t(keep) < parts.size())
            parts.erase(parts.begin(), parts.end() - keep);
        std::string joined;
        for (std::size_t p = 0; p < parts.size(); ++p)
            joined += (p ? "." : "") + parts[p];
        // Everything but letters, digits and - . _ ~ becomes %XX with upper-case hex.
        if (std::isupper(static_cast<unsigned char>(body[0]))) {
            std::string escaped;
            static const char hex[] = "0123456789ABCDEF";
            for (unsigned char c : joined) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
                    escaped += char(c);
                else
                    escaped += std::string("%") + hex[c >> 4] + hex[c & 15];
            }
            joined = escaped;
        }
        out += joined;
    }
    // Longer than a name may be: labels dropped from the left.
    while (out.size() > 253) {
        const auto dot = out.find('.');
        if (dot == std::string::npos)
            return std::nullopt;
        out.erase(0, dot + 1);
    }
    return out;
}

namespace {

// Needs a dot, at most 253 characters, and labels of 1 to 63 characters; a trailing dot makes an
// empty last label and is refused.
bool validDomain(const std::string& d)
{
    if (d.empty() || d.size() > 253 || d.find('.') == std::string::npos)
        return false;
    std::size_t start = 0;
    // The last label ends at d.size(), after which start passes the end and the loop stops.
    while (start <= d.size()) {
        const std::size_t end = std::min(d.find('.', start), d.size());
        if (end == start || end - start > 63)
            return false;
        start = end + 1;
    }
    return true;
}

// Thrown by need when the lookup holds no answer yet; it unwinds the whole evaluation up to
// checkHost.
struct Missing {};

// One run of check_host: out collects the result details, chain holds the domains whose records
// are being evaluated, for loop detection and to keep only the top-level record, and asked keeps
// each question out of wanted more than once.
struct Evaluation {
    const SpfSender& sender;
    const DnsLookup& lookup;
    SpfCheck& out;
    std::optional<Ip> ip;
    std::vector<std::string> chain;
    std::set<DnsQuestion> asked;

    enum class Match { No, Yes, Temp, Perm, Unsupported };

    void want(const std::string& name, DnsType type)
    {
        if (asked.insert({name, type}).second)
            out.wanted.push_back({name, type});
    }
    // Returns the held answer, or records the question and throws Missing, so no result is
    // computed from absent data.
    const DnsAnswer& need(const std::string& name, DnsType type)
    {
        const DnsAnswer* a = lookup(name, type);
        if (!a) {
            want(name, type);
            throw Missing{};
        }
        return *a;
    }
    void prefetch(const std::string& name, DnsType type)
    {
        if (!lookup(name, type))
            want(name, type);
    }
    SpfResult perm(std::string why)
    {
        if (out.problem.empty())
            out.problem = std::move(why);
        return SpfResult::PermError;
    }
    SpfResult temp(std::string why)
    {
        if (out.problem.empty())
            out.problem = std::move(why);
        return SpfResult::TempError;
    }
    Match matchPerm(std::string why)
    {
        perm(std::move(why));
        return Match::Perm;
    }
    Match matchTemp(const std::string& type, const std::string& name, const DnsAnswer& a)
    {
        temp("the DNS lookup of " + type + " " + name + " " + (a.status == DnsAnswer::Status::TimedOut ? "timed out" : "failed (" + answerText(a) + ")"));
        return Match::Temp;
    }
    bool countLookup()
    {
        return ++out.lookups <= kSpfLookupLimit;
    }
    bool countVoid()
    {
        return ++out.voids <= kSpfVoidLimit;
    }
    std::string tooMany()
    {
        return "the SPF record needs more than " + std::to_string(kSpfLookupLimit)
               + " DNS lookups (includes, a, mx, ptr, exists and redirect), so receivers treat it as broken";
    }
    std::string tooManyVoid()
    {
        return "more than " + std::to_string(kSpfVoidLimit)
               + " of the SPF record's lookups find no record, so receivers treat it as broken";
    }

    SpfResult check(const std::string& domainIn)
    {
        const std::string domain = canonicalName(domainIn);
        if (!validDomain(domain))
            return SpfResult::None;
        if (std::find(chain.begin(), chain.end(), domain) != chain.end()) {
            std::string path;
            for (const std::string& d : chain)
                path += d + " → ";
            return perm("the SPF records include each other in a loop: " + path + domain);
        }
        // The TXT lookup is not counted here; include and redirect count it before calling check.
        const DnsAnswer& a = need(domain, DnsType::TXT);
        if (!a.known()) {
            matchTemp("TXT", domain, a);
            return SpfResult::TempError;
        }
        std::vector<std::string> spf;
        for (const std::string& r : a.records)
            if (isSpfRecord(r))
                spf.push_back(r);
        for (const std::string& r : spf)
            out.trace.push_back("TXT " + domain + ": \"" + r + "\"");
        if (spf.empty())
            return SpfResult::None;
        if (spf.size() > 1)
            return perm(domain + " publishes " + std::to_string(spf.size())
                        + " SPF records, so receivers treat its SPF as broken: merge them into one");
        if (chain.empty())
            out.record = spf.front();
        const SpfRecord record = parseSpf(spf.front());
        if (!record.error.empty())
            return perm("the SPF record of " + domain + " is not valid: " + record.error);
        // The domain stays in chain while its terms run, so an include back to it is caught as a
        // loop.
        chain.push_back(domain);
        const SpfResult r = evaluate(record, domain);
        chain.pop_back();
        return r;
    }

    SpfResult evaluate(const SpfRecord& record, const std::string& domain)
    {
        // The names it may need, asked for together.
        int ahead = 0;
        // Prefetch skips macro names, whose targets depend on expansion, stops at the lookup
        // limit, and asks a, exists and mx names only with a sender address, since mechanism looks
        // them up only then.
        for (const SpfTerm& t : record.terms) {
            if (ahead >= kSpfLookupLimit || t.value.find('%') != std::string::npos)
                continue;
            if (t.name == "include" || t.name == "redirect") {
                ++ahead;
                prefetch(canonicalName(t.value), DnsType::TXT);
            } else if (ip && (t.name == "a" || t.name == "exists")) {
                ++ahead;
                prefetch(canonicalName(t.value.empty() ? domain : t.value),
                         t.name == "a" && ip->v6 ? DnsType::AAAA : DnsType::A);
            } else if (ip && t.name == "mx") {
                ++ahead;
                prefetch(canonicalName(t.value.empty() ? domain : t.value), DnsType::MX);
            }
        }
        bool hasAll = false;
        const SpfTerm* redirect = nullptr;
        // Mechanisms run in order and the first that matches decides; modifiers are skipped,
        // remembering redirect.
        for (const SpfTerm& t : record.terms) {
            if (t.modifier) {
                if (t.name == "redirect")
                    redirect = &t;
                continue;
            }
            hasAll = hasAll || t.name == "all";
            switch (mechanism(t, domain)) {
            case Match::No: continue;
            case Match::Temp: return SpfResult::TempError;
            case Match::Perm: return SpfResult::PermError;
            // A macro or mechanism this check cannot evaluate becomes a temporary error flagged as
            // unsupported.
            case Match::Unsupported: out.unsupported = true; return SpfResult::TempError;
            case Match::Yes:
                // matched keeps the first match recorded, tagged with its domain when it lies
                // inside an include or redirect.
                if (out.matched.empty())
                    out.matched = t.text + (chain.size() > 1 ? " (in " + domain + ")" : "");
                return t.qualifier == '-' ? SpfResult::Fail
                       : t.qualifier == '~' ? SpfResult::SoftFail
                       : t.qualifier == '?' ? SpfResult::Neutral
                                            : SpfResult::Pass;
            }
        }
        // Reached only when no mechanism matched; the redirect costs one lookup, and a target
        // without an SPF record is a permanent error.
        if (redirect && !hasAll) {
            if (!countLookup())
                return perm(tooMany());
            const auto target = expandMacros(redirect->value, sender, domain);
            if (!target) {
                out.unsupported = true;
                return temp("\"" + redirect->text + "\" uses a macro this check cannot expand for " + who());
            }
            const SpfResult r = check(*target);
            if (r == SpfResult::None)
                return perm("\"" + redirect->text + "\" names a domain without an SPF record");
            return r;
        }
        return SpfResult::Neutral;
    }

    std::string who() const { return sender.ip.empty() ? "a sending service" : sender.ip; }

    // all always matches and ip4/ip6 need no DNS; every other mechanism counts a lookup first,
    // even when it then cannot match for lack of an address.
    Match mechanism(const SpfTerm& t, const std::string& domain)
    {
        if (t.name == "all")
            return Match::Yes;
        if (t.name == "ip4" || t.name == "ip6") {
            if (!ip)
                return Match::No;
            const auto net = parseIp(t.value, t.name == "ip6");
            return net && sameNetwork(*ip, *net, t.name == "ip6" ? t.cidr6 : t.cidr4) ? Match::Yes : Match::No;
        }
        // Every other mechanism is a DNS lookup.
        if (!countLookup())
            return matchPerm(tooMany());
        std::string target = domain;
        if (!t.value.empty()) {
            const auto expanded = expandMacros(t.value, sender, domain);
            if (!expanded) {
                out.problem = "\"" + t.text + "\" uses a macro this check cannot expand for " + who();
                return Match::Unsupported;
            }
            target = canonicalName(*expanded);
        }
        if (t.name == "include") {
            // Without a sender address, an include naming sender.include matches without being
            // looked up.
            if (!ip && target == canonicalName(sender.include))
                return Match::Yes;
            switch (check(target)) {
            case SpfResult::Pass: return Match::Yes;
            case SpfResult::Fail:
            case SpfResult::SoftFail:
            case SpfResult::Neutral: return Match::No;
            case SpfResult::TempError: return out.unsupported ? Match::Unsupported : Match::Temp;
            case SpfResult::PermError: return Match::Perm;
            case SpfResult::None: return matchPerm("\"" + t.text + "\" names a domain without an SPF record");
            }
        }
        // Without a sender address a, mx, ptr and exists never match.
        if (!ip)
            return Match::No;  // a service's own addresses are in its include
        if (t.name == "ptr") {
            out.problem = "the SPF record uses \"" + t.text + "\", which this check does not evaluate";
            return Match::Unsupported;
        }
        if (t.name == "exists") {
            const DnsAnswer& a = need(target, DnsType::A);
            if (!a.known())
                return matchTemp("A", target, a);
            // An empty answer is a void lookup; past the void limit it becomes a permanent error.
            if (a.empty())
                return countVoid() ? Match::No : matchPerm(tooManyVoid());
            return Match::Yes;
        }
        // a and mx compare addresses of the sender's own family, using that family's prefix.
        const DnsType type = ip->v6 ? DnsType::AAAA : DnsType::A;
        const int bits = ip->v6 ? t.cidr6 : t.cidr4;
        auto anyMatch = [&](const std::vector<std::string>& addresses) {
            for (const std::string& text : addresses)
                if (const auto candidate = anyIp(text); candidate && sameNetwork(*ip, *candidate, bits))
                    return true;
            return false;
        };
        if (t.name == "a") {
            const DnsAnswer& a = need(target, type);
            if (!a.known())
                return matchTemp(std::string(dnsTypeName(type)), target, a);
            if (a.empty())
                return countVoid() ? Match::No : matchPerm(tooManyVoid());
            return anyMatch(a.records) ? Match::Yes : Match::No;
        }
        // mx
        const DnsAnswer& mx = need(target, DnsType::MX);
        if (!mx.known())
            return matchTemp("MX", target, mx);
        if (mx.empty())
            return countVoid() ? Match::No : matchPerm(tooManyVoid());
        if (mx.records.size() > 10)
            return matchPerm("\"" + t.text + "\" finds more than 10 mail exchangers, so receivers treat it as broken");
        std::vector<std::string> hosts;
        for (const std::string& r : mx.records)
            hosts.push_back(canonicalName(r.substr(std::min(r.find(' ') + 1, r.size()))));
        // All host questions are gathered before need can throw on the first missing one.
        for (const std::string& h : hosts)
            prefetch(h, type);
        // Host address lookups count against neither limit, and an empty answer only fails to
        // match.
        for (const std::string& h : hosts) {
            const DnsAnswer& a = need(h, type);
            if (!a.known())
                return matchTemp(std::string(dnsTypeName(type)), h, a);
            if (anyMatch(a.records))
                return Match::Yes;
        }
        return Match::No;
    }
};

}  // namespace

SpfCheck checkHost(const SpfSender& sender, const std::string& domain, const DnsLookup& lookup)
{
    SpfCheck out;
    // A sender.ip that does not parse leaves ip empty, as if none were given.
    Evaluation e{sender, lookup, out, sender.ip.empty() ? std::nullopt : anyIp(sender.ip), {}, {}};
    try {
        out.result = e.check(domain);
    } catch (const Missing&) {
        out.complete = false;
    }
    return out;
}

}  // namespace mail
