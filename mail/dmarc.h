#pragma once
// The DMARC policy that applies to a From domain: the domain's own record,
// else the first found on the DNS tree walk towards the top-level domain
// (the walk of DMARCbis, which replaced RFC 7489's public suffix list).
#include "mail/spf.h"

#include <optional>
#include <string>
#include <vector>

namespace mail {

struct DmarcRecord {
    std::string p, sp, np;      // "none", "quarantine", "reject"; empty: not given
    char adkim = 'r', aspf = 'r';
    char psd = 'u';             // 'y' a public suffix's record, 'n' an organisation's, 'u' not said
};
// Whether a TXT record is a DMARC record (it starts with "v=DMARC1").
bool isDmarcRecord(const std::string& txt);
// Its tags; nothing when it is not a DMARC record.
std::optional<DmarcRecord> parseDmarc(const std::string& txt);

// The names the walk asks, in order: _dmarc.<domain>, then for a name of
// eight labels or more its last seven, then one label fewer each time.
std::vector<std::string> dmarcWalk(const std::string& domain);

struct DmarcCheck {
    bool complete = true;
    std::vector<DnsQuestion> wanted;
    std::string problem;  // not empty: a lookup timed out or failed, the policy is unknown
    std::optional<DmarcRecord> record;
    std::string record_text, foundAt;  // the record and the domain it is published for
    std::string policy;   // what applies to the From domain: "none", "quarantine", "reject"; empty: no record
    std::vector<std::string> notes;   // "_dmarc.pine.example holds a TXT record that is not DMARC"
    std::vector<std::string> trace;
};
DmarcCheck discoverDmarc(const std::string& fromDomain, const DnsLookup& lookup);

}  // namespace mail
