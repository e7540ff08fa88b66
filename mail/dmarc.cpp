/*
 * Reads DMARC TXT records and finds the policy that applies to a From domain. dmarcWalk lists the
 * _dmarc names from the domain itself up to its last label. discoverDmarc first puts each name of
 * that list the lookup has no answer for into `wanted`, then reads the answers in walk order. It
 * stops incomplete at the first name still unanswered, with a problem at the first time-out or
 * failure, and with a policy at the first name holding exactly one DMARC record.
 */
#include "dmarc.h"

#include <algorithm>
#include <cctype>

namespace mail {

namespace {

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Case-insensitive: "Reject" gives "reject", and an unknown value such as "block" gives empty, the
// same as a tag not given.
std::string policyValue(const std::string& v)
{
    const std::string l = lower(v);
    return l == "none" || l == "quarantine" || l == "reject" ? l : std::string();
}

}  // namespace

// Only the text before the first ';' counts, and blanks around '=' are allowed, but "v" and
// "DMARC1" must match exactly: "v = DMARC1; p=none" passes and "V=DMARC1" does not.
bool isDmarcRecord(const std::string& txt)
{
    const std::string first = trimmed(txt.substr(0, txt.find(';')));
    const auto eq = first.find('=');
    return eq != std::string::npos && trimmed(first.substr(0, eq)) == "v" && trimmed(first.substr(eq + 1)) == "DMARC1";
}

std::optional<DmarcRecord> parseDmarc(const std::string& txt)
{
    if (!isDmarcRecord(txt))
        return std::nullopt;
    DmarcRecord r;
    // Starts at the first ';', so the version tag is skipped; segments without '=' are skipped,
    // tag names are case-insensitive, and a repeated p, sp or np keeps its last value.
    std::size_t start = txt.find(';');
    while (start != std::string::npos) {
        const std::size_t end = txt.find(';', start + 1);
        const std::string tag = txt.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end;
        const auto eq = tag.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = lower(trimmed(tag.substr(0, eq))), value = trimmed(tag.substr(eq + 1));
        if (name == "p")
            r.p = policyValue(value);
        else if (name == "sp")
            r.sp = policyValue(value);
        else if (name == "np")
            r.np = policyValue(value);
        else if ((name == "adkim" || name == "aspf") && (lower(value) == "s" || lower(value) == "r"))
            (name == "adkim" ? r.adkim : r.aspf) = char(std::tolower(static_cast<unsigned char>(value[0])));
        else if (name == "psd" && value.size() == 1 && std::string("ynu").find(lower(value)[0]) != std::string::npos)
            r.psd = lower(value)[0];
    }
    return r;
}

std::vector<std::string> dmarcWalk(const std::string& domainIn)
{
    const std::string domain = canonicalName(domainIn);
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= domain.size() && !domain.empty()) {
        const std::size_t end = std::min(domain.find('.', start), domain.size());
        labels.push_back(domain.substr(start, end - start));
        start = end + 1;
    }
    auto join = [&](std::size_t from) {
        std::string out;
        for (std::size_t i = from; i < labels.size(); ++i)
            out += (i > from ? "." : "") + labels[i];
        return out;
    };
    std::vector<std::string> out;
    if (labels.empty())
        return out;
    out.push_back("_dmarc." + domain);
    // Long names jump to their last seven labels: ten labels give from = 3. For
    // "a.mail.pine.example" the walk is _dmarc.a.mail.pine.example, _dmarc.mail.pine.example,
    // _dmarc.pine.example, _dmarc.example.
    std::size_t from = labels.size() >= 8 ? labels.size() - 7 : 1;
    for (; from < labels.size(); ++from)
        out.push_back("_dmarc." + join(from));
    return out;
}

DmarcCheck discoverDmarc(const std::string& fromDomain, const DnsLookup& lookup)
{
    DmarcCheck out;
    const std::vector<std::string> walk = dmarcWalk(fromDomain);
    // The whole walk asked at once: one round trip whatever its length.
    for (const std::string& name : walk)
        if (!lookup(name, DnsType::TXT))
            out.wanted.push_back({name, DnsType::TXT});
    // Stopping at the first unanswered name keeps a record further up from being taken while one
    // lower down may still appear.
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const std::string& name = walk[i];
        const DnsAnswer* a = lookup(name, DnsType::TXT);
        if (!a) {
            out.complete = false;
            return out;
        }
        if (!a->known()) {
            out.problem = "the DNS lookup of TXT " + name + " "
                          + (a->status == DnsAnswer::Status::TimedOut ? "timed out" : "failed (" + answerText(*a) + ")");
            return out;
        }
        std::vector<std::string> found;
        for (const std::string& r : a->records) {
            out.trace.push_back("TXT " + name + ": \"" + r + "\"");
            if (isDmarcRecord(r))
                found.push_back(r);
        }
        if (found.empty() && !a->records.empty())
            out.notes.push_back(name + " holds a TXT record that is not DMARC");
        if (found.size() > 1)
            out.notes.push_back(name + " holds " + std::to_string(found.size())
                                + " DMARC records, so receivers ignore them all");
        // No DMARC record, or several: the walk goes on to the next name up.
        if (found.size() != 1)
            continue;
        out.record = parseDmarc(found.front());
        out.record_text = found.front();
        out.foundAt = name.substr(7);
        const DmarcRecord& r = *out.record;
        const std::string p = r.p.empty() ? "none" : r.p;
        // The From domain's own record applies p; one found higher up applies sp when given, else
        // p, and a missing p counts as "none": "p=reject; sp=quarantine" at _dmarc.pine.example
        // gives "quarantine" for mail.pine.example.
        out.policy = i == 0 ? p : (!r.sp.empty() ? r.sp : p);
        return out;
    }
    return out;
}

}  // namespace mail
