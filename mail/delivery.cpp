/*
 * Judges whether a company's mail would pass SPF and DMARC at a receiver. assessDelivery works
 * only on cached DNS answers: it either lists the questions still unanswered or produces the full
 * result, with DNS record lines, SPF, DMARC and DKIM fields and a verdict. DeliveryCheck reruns
 * assessDelivery for each input after every batch of its lookups is answered, for at most 40
 * rounds. It reports each result through onResult and the end through onFinished.
 */
#include "delivery.h"

#include "mail/addresses.h"
#include "mail/report.h"

#include <ares.h>

#include <algorithm>
#include <set>

namespace mail {

DeliveryInput deliveryInput(const Company& company)
{
    DeliveryInput in;
    // The domain comes from the bare From address; a missing From gives empty text, which
    // assessDelivery treats as nothing to check.
    in.from = addressPart(company.values[settings::From].value_or(""));
    in.host = company.settings.host;
    return in;
}

void setDelivery(ResultRow& row, const DeliveryResult& r)
{
    row.deliveryChecked = r.checked;
    row.deliveryState = r.state;
    row.deliveryTemporary = r.temporary;
    row.deliveryCause = r.cause;
    row.spf = r.spf;
    row.dmarc = r.dmarc;
    row.dkim = r.dkim;
    row.dns = r.dns;
}

namespace {

// Tries IPv6 first, then IPv4; when asked, v6 tells which one matched.
bool isIpLiteral(const std::string& host, bool* v6 = nullptr)
{
    unsigned char buf[16];
    const bool six = ares_inet_pton(AF_INET6, host.c_str(), buf) == 1;
    if (v6)
        *v6 = six;
    return six || ares_inet_pton(AF_INET, host.c_str(), buf) == 1;
}

std::string unbracketed(std::string host)
{
    // Strips the brackets only when something lies between them, so "[]" stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// A result that could not be judged is a failure, marked temporary unless the caller says
// otherwise.
DeliveryResult couldNot(DeliveryResult r, const std::string& why, bool temporary = true)
{
    r.state = State::Failed;
    r.cause = "could not be checked: " + why;
    r.temporary = temporary;
    return r;
}

std::string joined(const std::vector<std::string>& items, const std::string& sep = ", ")
{
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : sep) + i;
    return out;
}

}  // namespace

Assessment assessDelivery(const DeliveryInput& in, const std::vector<SendingService>& services, const DnsLookup& lookup)
{
    Assessment a;
    DeliveryResult& r = a.result;
    // rfind takes the last '@', so the domain is the text after it; with no '@' the domain is
    // empty and nothing is checked.
    const std::size_t at = in.from.rfind('@');
    const std::string domain = at == std::string::npos ? std::string() : canonicalName(in.from.substr(at + 1));
    if (domain.empty() || in.host.empty())
        return a;  // nothing to check: no From domain, or no server
    r.checked = true;

    std::set<DnsQuestion> asked;
    // Queues each question at most once per assessment, in the order it was first asked.
    auto want = [&](const std::vector<DnsQuestion>& questions) {
        for (const DnsQuestion& q : questions)
            if (asked.insert(q).second)
                a.wanted.push_back(q);
    };

    const std::string host = unbracketed(in.host);
    const SendingService* service = sendingServiceOf(host, services);
    // Who sends: a known service by its include, else the server's addresses.
    std::vector<SpfSender> senders;
    std::string hostProblem;
    if (service) {
        senders.push_back({{}, service->include, in.from, {}});
    } else if (isIpLiteral(host)) {
        senders.push_back({host, {}, in.from, {}});
    } else {
        // A lookup returns null while its answer is not yet cached.
        const DnsAnswer* v4 = lookup(canonicalName(host), DnsType::A);
        const DnsAnswer* v6 = lookup(canonicalName(host), DnsType::AAAA);
        // The domain's record asked beside the server's addresses: one round, not two.
        if (!lookup(domain, DnsType::TXT))
            want({{domain, DnsType::TXT}});
        if (!v4)
            want({{canonicalName(host), DnsType::A}});
        if (!v6)
            want({{canonicalName(host), DnsType::AAAA}});
        // Senders from the name are built only once both address answers are in. A failed or
        // timed-out answer sets hostProblem, but its records are still used.
        if (v4 && v6) {
            for (const DnsAnswer* ans : {v4, v6}) {
                if (!ans->known())
                    hostProblem = "the DNS lookup of the addresses of " + host + " "
                                  + (ans->status == DnsAnswer::Status::TimedOut ? "timed out" : "failed (" + answerText(*ans) + ")");
                for (const std::string& ip : ans->records)
                    senders.push_back({ip, {}, in.from, {}});
            }
            r.dns.push_back("A/AAAA " + host + ": " + (senders.empty() ? std::string("none") : [&] {
                std::vector<std::string> ips;
                for (const SpfSender& s : senders)
                    ips.push_back(s.ip);
                return joined(ips);
            }()));
            // A name with no addresses and no lookup error cannot be checked either.
            if (senders.empty() && hostProblem.empty())
                hostProblem = "the server " + host + " has no address in the DNS";
        }
    }

    std::vector<SpfCheck> spf;
    // One SPF evaluation per sender; complete drops to false if any of them, or the DMARC
    // discovery, still lacked answers.
    for (const SpfSender& s : senders) {
        spf.push_back(checkHost(s, domain, lookup));
        want(spf.back().wanted);
        a.complete = a.complete && spf.back().complete;
    }
    const DmarcCheck dmarc = discoverDmarc(domain, lookup);
    want(dmarc.wanted);
    a.complete = a.complete && dmarc.complete;
    // DKIM: a known service's selectors at the From domain.
    std::vector<std::string> published, missing;
    std::string dkimProblem;
    // A selector counts as published when any of its TXT records contains "p="; a selector not yet
    // answered makes the round incomplete.
    if (service)
        for (const std::string& sel : service->selectors) {
            const std::string name = sel + "._domainkey." + domain;
            const DnsAnswer* ans = lookup(name, DnsType::TXT);
            if (!ans) {
                want({{name, DnsType::TXT}});
                a.complete = false;
                continue;
            }
            bool key = false;
            for (const std::string& t : ans->records) {
                r.dns.push_back("TXT " + name + ": \"" + t + "\"");
                key = key || t.find("p=") != std::string::npos;
            }
            if (!ans->known())
                dkimProblem = "the DNS lookup of TXT " + name + " "
                              + (ans->status == DnsAnswer::Status::TimedOut ? "timed out" : "failed (" + answerText(*ans) + ")");
            (key ? published : missing).push_back(sel);
        }
    // A missing answer, or a server name whose two address answers are not both in, ends this
    // round with only the wanted questions.
    if (!a.complete || (!service && senders.empty() && hostProblem.empty())) {
        a.complete = false;
        return a;
    }

    // The record of the conversation.
    std::set<std::string> seen;
    std::vector<std::string> lines;
    // SPF traces are de-duplicated across senders and come first, then DMARC's trace, then the
    // lines gathered above; the per-field lines below follow them.
    for (const SpfCheck& c : spf)
        for (const std::string& t : c.trace)
            if (seen.insert(t).second)
                lines.push_back(t);
    for (const std::string& t : dmarc.trace)
        lines.push_back(t);
    lines.insert(lines.end(), r.dns.begin(), r.dns.end());
    r.dns = std::move(lines);

    // The fields.
    const std::string sendsAs = service ? "the relay " + host + " (" + service->name + ")" : "the server " + host;
    // The first non-pass sets the worst result, and any later TempError or PermError overrides it.
    // For example, Pass, Fail, PermError gives PermError, while Fail, SoftFail gives Fail.
    SpfResult worst = SpfResult::Pass;
    const SpfCheck* decisive = nullptr;
    std::vector<std::string> notAuthorised;
    for (std::size_t i = 0; i < spf.size(); ++i) {
        const SpfCheck& c = spf[i];
        r.dns.push_back("SPF for " + (senders[i].ip.empty() ? "include:" + senders[i].include : senders[i].ip) + ": "
                        + std::string(spfResultName(c.result)) + (c.matched.empty() ? "" : " (" + c.matched + ")")
                        + (c.problem.empty() ? "" : ": " + c.problem));
        if (c.result != SpfResult::Pass) {
            if (!decisive || c.result == SpfResult::TempError || c.result == SpfResult::PermError)
                decisive = &c, worst = c.result;
            if (!senders[i].ip.empty())
                notAuthorised.push_back(senders[i].ip);
        }
    }
    // When every check passed, the first one supplies the problem text, if it has one.
    if (!decisive && !spf.empty())
        decisive = &spf.front();
    // The SPF field stays empty when the server's addresses could not be found.
    r.spf = hostProblem.empty() && decisive ? std::string(spfResultName(worst)) + (decisive->problem.empty() ? "" : ": " + decisive->problem) : "";
    // The DMARC field holds a discovery problem, "none" when no policy is found, or else the
    // policy, naming where it was found when that differs from the From domain.
    r.dmarc = !dmarc.problem.empty() ? "unknown: " + dmarc.problem
              : dmarc.policy.empty()  ? std::string("none")
                                      : "p=" + dmarc.policy + (dmarc.foundAt != domain ? " (from " + dmarc.foundAt + ")" : "");
    for (const std::string& n : dmarc.notes)
        r.dns.push_back(n);
    if (!service)
        r.dkim = "not known";
    else if (service->selectors.empty())
        r.dkim = "not known (" + service->name + "'s selectors are chosen per domain)";
    else if (!dkimProblem.empty())
        r.dkim = "unknown: " + dkimProblem;
    else if (!published.empty())
        r.dkim = "published (" + joined(published) + ")";
    else
        r.dkim = "missing (" + joined(missing) + ")";
    if (!dmarc.policy.empty())
        r.dns.push_back("DMARC for " + domain + ": p=" + dmarc.policy + " (record of " + dmarc.foundAt
                        + "); SPF alignment holds: the envelope sender is the From address");

    // The verdict.
    if (!hostProblem.empty())
        return a.result = couldNot(r, hostProblem), a;
    if (worst == SpfResult::TempError)
        return a.result = couldNot(r, decisive->problem, !decisive->unsupported), a;
    if (!dmarc.problem.empty())
        return a.result = couldNot(r, dmarc.problem), a;

    const std::string policyText = dmarc.policy.empty() ? std::string()
                                   : domain + " publishes DMARC p=" + dmarc.policy
                                         + (dmarc.foundAt != domain ? " (through " + dmarc.foundAt + ")" : "");
    if (worst == SpfResult::Pass) {
        r.state = State::Ok;
        r.cause = "SPF passes for " + sendsAs + (policyText.empty() ? "; " + domain + " publishes no DMARC policy" : "; " + policyText);
        return a;
    }
    // why names the SPF shortfall. fix proposes the service's include, or ip4:/ip6: terms for the
    // unauthorised addresses, chosen by whether the address holds a colon; a broken record turns
    // fix into a repair.
    std::string why, fix;
    if (worst == SpfResult::PermError)
        why = "its SPF record is broken: " + decisive->problem;
    else if (worst == SpfResult::None)
        why = "it publishes no SPF record";
    else if (service)
        why = "its SPF does not include " + sendsAs;
    else
        why = "its SPF does not authorise " + joined(notAuthorised) + ", the address" + (notAuthorised.size() == 1 ? "" : "es")
              + " of " + sendsAs;
    if (service) {
        fix = "add include:" + service->include + " to the SPF record";
    } else {
        std::vector<std::string> terms;
        for (const std::string& ip : notAuthorised)
            terms.push_back((ip.find(':') != std::string::npos ? "ip6:" : "ip4:") + ip);
        fix = "add " + joined(terms, " ") + " to the SPF record";
    }
    if (worst == SpfResult::PermError)
        fix = "repair the SPF record of " + domain;
    // Under reject or quarantine, a published DKIM selector softens the verdict to a warning, and
    // a DKIM lookup problem makes it uncheckable; otherwise it fails. published is filled only
    // when there is a service, so service is set in the first branch.
    const bool enforced = dmarc.policy == "reject" || dmarc.policy == "quarantine";
    if (enforced) {
        if (!published.empty()) {
            r.state = State::Warning;
            r.cause = policyText + " and " + why + ": the mail passes DMARC only while " + service->name
                      + " signs it with the published DKIM selector (" + joined(published) + "); " + fix;
        } else if (!dkimProblem.empty()) {
            return a.result = couldNot(r, dkimProblem), a;
        } else {
            r.state = State::Failed;
            r.cause = policyText + " and " + why + ": " + fix + ", or sign with DKIM at " + (service ? "the relay" : "the server");
        }
    } else if (!dmarc.policy.empty()) {
        r.state = State::Warning;
        r.cause = policyText + " and " + why + ": receivers may file the mail as spam; " + fix;
    } else if (worst == SpfResult::Fail) {
        r.state = State::Failed;
        r.cause = why + " and its SPF ends in a fail (" + decisive->matched + "): receivers that enforce SPF refuse the mail; " + fix;
    } else {
        r.state = State::Warning;
        r.cause = why + " and " + domain + " publishes no DMARC policy: receivers may file the mail as spam; " + fix;
    }
    return a;
}

// Per-input state: the outstanding lookups, the rounds used and whether the input is done; left_
// counts inputs still without a result.
DeliveryCheck::DeliveryCheck(std::vector<DeliveryInput> inputs, DnsOptions options, std::vector<SendingService> services)
    : inputs_(std::move(inputs)),
      services_(std::move(services)),
      resolver_(std::make_unique<DnsResolver>(std::move(options))),
      results_(inputs_.size()),
      outstanding_(inputs_.size(), 0),
      rounds_(inputs_.size(), 0),
      done_(inputs_.size(), false),
      left_(inputs_.size())
{
}

DeliveryCheck::~DeliveryCheck() = default;

void DeliveryCheck::start()
{
    // A second start does nothing.
    if (started_)
        return;
    started_ = true;
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        evaluate(i);
    // Covers an empty input list, where finish never runs; finished_ stops a second report when
    // the last finish during the loop already sent one.
    if (left_ == 0 && !finished_) {
        finished_ = true;
        if (onFinished)
            onFinished();
    }
}

void DeliveryCheck::cancel()
{
    // Any later evaluation of an unfinished input ends that input as cancelled.
    cancelled_ = true;
    resolver_->cancel();
}

void DeliveryCheck::evaluate(std::size_t i)
{
    // An input whose result is in is never evaluated again.
    if (done_[i])
        return;
    // The assessment sees only cached answers; new ones arrive through the lookups started below.
    const DnsLookup lookup = [this](const std::string& name, DnsType type) { return resolver_->cached(name, type); };
    Assessment a = assessDelivery(inputs_[i], services_, lookup);
    // Each round adds answers; a record that kept asking would be cut off here.
    if (!a.complete && (a.wanted.empty() || ++rounds_[i] > 40 || cancelled_)) {
        DeliveryResult r;
        r.checked = true;
        finish(i, couldNot(r, cancelled_ ? "cancelled" : "the records need too many lookups in turn", false));
        return;
    }
    if (a.complete) {
        finish(i, std::move(a.result));
        return;
    }
    // The input is evaluated again only after the last lookup of this round answers, so each round
    // sees all of its answers at once.
    outstanding_[i] = a.wanted.size();
    for (const DnsQuestion& q : a.wanted)
        resolver_->lookup(q.first, q.second, [this, i] {
            if (--outstanding_[i] == 0)
                evaluate(i);
        });
}

// The result is stored before onResult so the callback can read results()[i]; onFinished fires
// once, after the last input, and only after start has begun.
void DeliveryCheck::finish(std::size_t i, DeliveryResult result)
{
    done_[i] = true;
    results_[i] = std::move(result);
    --left_;
    if (onResult)
        onResult(i);
    if (left_ == 0 && started_ && !finished_) {
        finished_ = true;
        if (onFinished)
            onFinished();
    }
}

}  // namespace mail
