#pragma once
// After a failed handshake, what the server takes: one probe per TLS
// version, or one without verification for what the certificate says. A
// probe is shared by every session against the same server and mode and
// made once in a run. Plain bookkeeping: the caller opens the probes' connections.
#include "mail/check_plan.h"
#include "mail/outcome.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace mail {

class TlsProbes {
public:
    struct Start {
        std::string key;
        Attempt attempt;
        bool version = true;  // a version probe; else the certificate's
    };
    // What a session's failed attempt asks for: the probes nobody asked for
    // before, to be started; those already done count at once.
    std::vector<Start> ask(std::size_t session, const Attempt& attempt, const Transcript& transcript);
    // A probe ended; the sessions that no longer wait for any.
    std::vector<std::size_t> ended(const std::string& key, bool accepted, const Certificate& certificate);
    bool awaited(std::size_t session) const;
    // What the session's probes found, the versions in order.
    Probed found(std::size_t session) const;
    // Cancelled: the session waits for nothing.
    void forget(std::size_t session);

private:
    struct Probe {
        int minor = -1;  // a version probe's TLS 1.minor; -1: the certificate's
        bool done = false, accepted = false;
        Certificate certificate;
        std::vector<std::size_t> waiting;  // sessions
    };
    struct Asker {
        int left = 0;
        Probed probed;
    };
    std::map<std::string, Probe> probes_;
    std::map<std::size_t, Asker> askers_;
};

}  // namespace mail
