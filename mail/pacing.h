#pragma once
// Which SMTP session or TLS probe may open a connection now, without a
// socket or a clock: at most `parallel` connections at once, at most a
// server's number to one host and port (`perServer`, lowered once a server
// says it counts sessions), one session per mailbox at a time, probes before
// sessions (a session waits for them), the longest session first. A password
// a server refused is not tried again in the run; a session a server
// throttles before its login goes once more after a pause.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// What pacing knows of a session.
struct PacedSession {
    std::string server;       // "host:port" in lower case
    std::string mailbox;      // the account logged into; empty: no login
    std::string credentials;  // mailbox and password; empty: no login
    int priority = 0;         // the longer, the sooner it starts
};

class Pacing {
public:
    // `random(bound)`: a number from 0 up to `bound`, for the pause before a second try.
    Pacing(int parallel, int perServer, std::function<double(double bound)> random = {});

    // Sessions are numbered in the order added.
    std::size_t add(PacedSession session);
    // Queues these sessions at their servers, the longest first (equal ones in the order given).
    void queue(const std::vector<std::size_t>& sessions);
    // A probe (numbered by the caller) waits for a place at its server.
    void queueProbe(const std::string& server, std::size_t probe);

    struct Next {
        enum class Kind { Probe, Session };
        Kind kind;
        std::size_t id;
        bool operator==(const Next&) const = default;
    };
    // What may open a connection now, taken off its queue; nothing while
    // every place is taken or nothing waits that may go. The caller opens
    // it (opened..., or starts nothing for a session whose password was
    // refused) before asking again.
    std::optional<Next> next();

    void openedProbe(const std::string& server);
    void closedProbe(const std::string& server);
    // A session's connection: its server's place and its mailbox in use.
    void openedSession(std::size_t session);
    void closedSession(std::size_t session);

    // The session's login was refused: its user name and password are not tried again in this run.
    void refused(std::size_t session);
    bool refusedBefore(std::size_t session) const;

    // A session's connect failed with the server's last reply `reply`: when
    // the server throttled it before AUTH (421, 432, 454) and it has not been
    // tried again yet, the pause before its second try, half to one and a
    // half times `wait`; a server that counts sessions (432, 4.3.x, 454
    // 4.7.0) gets one fewer at once than it had open. Asked while its
    // connection still counts as open.
    std::optional<std::chrono::milliseconds> retryAfter(std::size_t session, std::string_view reply, bool stalled,
                                                        bool sentAuth, std::chrono::milliseconds wait);
    bool retried(std::size_t session) const { return sessions_.at(session).retried; }
    // After its pause: first in its server's queue.
    void again(std::size_t session);

    // Nothing waits any more, nothing is open (cancel); what was refused stays refused.
    void clear();

    int open() const { return open_; }
    int open(const std::string& server) const;
    int cap(const std::string& server) const;
    // The most connections that were open at once to a server.
    int peakOpen(const std::string& server) const;
    bool probesWaiting() const;
    bool waiting() const;  // probes or sessions

private:
    struct Server {
        int open = 0, cap = 4, peak = 0;
        std::deque<std::size_t> probes, sessions;
    };
    struct Session {
        PacedSession paced;
        bool retried = false;
    };
    Server& server(const std::string& key);

    int parallel_, perServer_;
    std::function<double(double)> random_;
    std::vector<Session> sessions_;
    std::map<std::string, Server> servers_;
    std::set<std::string> busyMailboxes_, refusedCredentials_;
    int open_ = 0;
};

}  // namespace mail
