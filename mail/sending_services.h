#pragma once
// The sending services the delivery check knows by their submission host:
// the SPF include a customer's domain needs for the service's mail to pass,
// and the DKIM selectors the service signs with, where they are fixed.
#include <string>
#include <vector>

namespace mail {

struct SendingService {
    std::string name;                    // "Microsoft 365"
    std::vector<std::string> hosts;      // submission hosts; "*" stands for one label
    std::string include;                 // "spf.protection.outlook.com"
    std::vector<std::string> selectors;  // DKIM selectors; empty: chosen per customer
};

const std::vector<SendingService>& knownSendingServices();

// The service whose submission host this is, or null.
const SendingService* sendingServiceOf(const std::string& host, const std::vector<SendingService>& services);

}  // namespace mail
