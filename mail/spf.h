#pragma once
// SPF (RFC 7208) as a receiver evaluates it: check_host for an address, or,
// for a known sending service, whether the domain's record reaches the
// service's include. A pure evaluation over the answers known so far: what
// it still needs comes back as names to look up, and it runs again once
// they are answered.
#include "mail/dns_resolver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mail {

// The answer known for a name, or null when it has yet to be looked up.
using DnsLookup = std::function<const DnsAnswer*(const std::string& name, DnsType type)>;
using DnsQuestion = std::pair<std::string, DnsType>;

enum class SpfResult { None, Neutral, Pass, Fail, SoftFail, TempError, PermError };
std::string_view spfResultName(SpfResult result);  // "pass", "softfail", ...

struct SpfTerm {
    bool modifier = false;
    char qualifier = '+';
    std::string name;   // lower case: "include", "ip4", "redirect", ...
    std::string value;  // the target domain (macros unexpanded), address or modifier's value
    int cidr4 = -1, cidr6 = -1;  // -1: none given
    std::string text;   // as written
};
struct SpfRecord {
    std::vector<SpfTerm> terms;  // mechanisms and modifiers in order
    std::string error;           // empty: the record is valid
};
// Whether a TXT record is an SPF record ("v=spf1" alone or before a space).
bool isSpfRecord(const std::string& txt);
SpfRecord parseSpf(const std::string& record);

struct SpfSender {
    std::string ip;        // the sending address; empty: a service, by its include
    std::string include;   // the service's include domain
    std::string mailFrom;  // the envelope sender, "local@domain"
    std::string helo;
};

struct SpfCheck {
    bool complete = true;
    std::vector<DnsQuestion> wanted;  // to look up before it can end
    SpfResult result = SpfResult::None;
    std::string problem;  // a permerror or temperror in plain words
    bool unsupported = false;  // the record uses what this check does not evaluate
    std::string record;   // the domain's SPF record
    std::string matched;  // the term that decided
    int lookups = 0, voids = 0;
    std::vector<std::string> trace;  // each record read, as "TXT name: text"
};
SpfCheck checkHost(const SpfSender& sender, const std::string& domain, const DnsLookup& lookup);

// A macro-string expanded (RFC 7208 section 7); nothing when it names what
// the sender does not give (%{i} for a service) or is malformed.
std::optional<std::string> expandMacros(const std::string& macroString, const SpfSender& sender, const std::string& domain);

inline constexpr int kSpfLookupLimit = 10;
inline constexpr int kSpfVoidLimit = 2;

}  // namespace mail
