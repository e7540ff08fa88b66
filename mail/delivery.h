#pragma once
// Whether a company's mail, sent through the server in its settings, passes
// SPF and DMARC at the receiver: its From domain's SPF evaluated for the
// service that sends (a known service's include, else the server's own
// addresses), the DMARC policy that applies, a known service's DKIM
// selectors, and a verdict in the check's three states. A DNS time-out or
// failure is "could not be checked", never a missing record.
#include "mail/check_plan.h"
#include "mail/dmarc.h"
#include "mail/dns_resolver.h"
#include "mail/outcome.h"
#include "mail/sending_services.h"
#include "mail/spf.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mail {

struct DeliveryInput {
    std::string from;  // the company's From address (its address part)
    std::string host;  // the server its mail is handed to
};
DeliveryInput deliveryInput(const Company& company);

struct DeliveryResult {
    bool checked = false;  // false: no From domain, nothing to check
    State state = State::Failed;
    std::string cause;     // why, and what to do; untrusted DNS text inside
    bool temporary = false;  // could not be checked for a time-out or SERVFAIL: a later run may tell
    std::string spf, dmarc, dkim;  // "pass", "p=reject", "published (selector1, selector2)", ...
    std::vector<std::string> dns;  // the DNS part of the conversation, line by line
};

struct ResultRow;
// The row's delivery fields from a company's result.
void setDelivery(ResultRow& row, const DeliveryResult& result);

struct Assessment {
    bool complete = true;
    std::vector<DnsQuestion> wanted;
    DeliveryResult result;
};
// The verdict from the answers known so far; what it still needs in `wanted`.
Assessment assessDelivery(const DeliveryInput& input, const std::vector<SendingService>& services,
                          const DnsLookup& lookup);

// Every company's verdict on the event loop of the calling thread, the
// answers shared: companies on one domain ask its names once.
class DeliveryCheck {
public:
    DeliveryCheck(std::vector<DeliveryInput> inputs, DnsOptions options,
                  std::vector<SendingService> services = knownSendingServices());
    ~DeliveryCheck();
    void start();
    void cancel();
    bool finished() const { return finished_; }
    const std::vector<DeliveryResult>& results() const { return results_; }
    const DnsResolver& resolver() const { return *resolver_; }

    std::function<void(std::size_t company)> onResult;
    std::function<void()> onFinished;

private:
    void evaluate(std::size_t company);
    void finish(std::size_t company, DeliveryResult result);

    std::vector<DeliveryInput> inputs_;
    std::vector<SendingService> services_;
    std::unique_ptr<DnsResolver> resolver_;
    std::vector<DeliveryResult> results_;
    std::vector<std::size_t> outstanding_, rounds_;
    std::vector<bool> done_;
    std::size_t left_ = 0;
    bool started_ = false, finished_ = false, cancelled_ = false;
};

}  // namespace mail
