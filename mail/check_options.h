#pragma once
// How a mail-server check runs: its time limits, its pace and what it keeps.
#include <chrono>
#include <string>
#include <vector>

namespace mail {

struct TimeLimits {
    std::chrono::milliseconds connect{10000}, reply{10000}, total{30000};
    // A throttled session (421, 432 or 454 before AUTH) tries once more after
    // this, give or take half of it.
    std::chrono::milliseconds retryWait{5000};
};

struct CheckOptions {
    TimeLimits limits;
    std::string caFile;  // trusted authorities instead of the system's; tests only
    int parallel = 16;
    int perServer = 4;
    // RCPT TO of the envelope; empty: each company's own From address.
    std::string recipient;
    // "host:port:address" names that are not looked up (curl's CURLOPT_RESOLVE); tests only.
    std::vector<std::string> resolve;
    // The conversations, for the window's view; the command line needs none.
    bool keepConversations = true;
};

}  // namespace mail
