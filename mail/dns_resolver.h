#pragma once
// DNS queries through c-ares, driven by the Qt event loop of the thread that
// owns the resolver: socket notifiers and a timer wake c-ares, nothing
// blocks. Every answer is kept for the resolver's life, so the companies of
// one run ask each name once; a question asked again while its answer is on
// the way waits for that answer. Each query ends within its bound.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace mail {

enum class DnsType { A, AAAA, TXT, MX };
std::string_view dnsTypeName(DnsType type);  // "A", "TXT", ...

struct DnsAnswer {
    enum class Status {
        Found,     // records of the type
        NoRecord,  // the name exists without records of the type
        NoDomain,  // the name does not exist
        TimedOut,  // no answer within the bound
        Failed,    // SERVFAIL, REFUSED, a malformed answer, ...
    };
    Status status = Status::Failed;
    // TXT: each record's strings joined; A, AAAA: the address as text; MX:
    // "preference exchange". As received: untrusted bytes.
    std::vector<std::string> records;
    std::string error;  // Failed: what went wrong
    // What the DNS said: the records, none, or no answer.
    bool known() const { return status != Status::TimedOut && status != Status::Failed; }
    // A void lookup: no record, or no such name.
    bool empty() const { return status == Status::NoRecord || status == Status::NoDomain; }
};
// "timed out", "SERVFAIL", "no such name", ... for an outcome's text.
std::string answerText(const DnsAnswer& answer);

struct DnsOptions {
    // "ADDRESS", "ADDRESS:PORT", "[IPv6]:PORT"; empty: the system's servers.
    std::string server;
    // Each try's bound; c-ares doubles it for the next try.
    std::chrono::milliseconds timeout{2000};
    int tries = 2;
};

// Why a --dns-server value cannot be used; empty when it can.
std::string dnsServerProblem(const std::string& server);

class DnsResolver : public QObject {
public:
    explicit DnsResolver(DnsOptions options, QObject* parent = nullptr);
    ~DnsResolver() override;

    // Why the resolver cannot query (a server it cannot use); empty: it can.
    const std::string& error() const { return error_; }
    // The answer kept for a name, or null while none is.
    const DnsAnswer* cached(const std::string& name, DnsType type) const;
    // Asks once per name and type in the resolver's life; `done` runs from
    // the event loop, never inside this call.
    void lookup(const std::string& name, DnsType type, std::function<void()> done);
    // Queries put on the wire, one per name and type (retries not counted).
    std::size_t queriesSent() const { return sent_; }
    std::size_t pending() const { return waiting_.size(); }
    // Ends every query at once: each is answered Failed ("cancelled").
    void cancel();

private:
    using Key = std::pair<std::string, DnsType>;
    struct Waiting;
    struct Callbacks;
    friend struct Callbacks;
    void process(std::uintptr_t readSocket, std::uintptr_t writeSocket);
    void watch(std::uintptr_t socket, bool readable, bool writable);
    void rearm();
    void settle(const Key& key, DnsAnswer answer);
    void deadline();

    DnsOptions options_;
    std::string error_;
    void* channel_ = nullptr;  // ares_channel
    std::map<Key, DnsAnswer> cache_;
    std::map<Key, std::unique_ptr<Waiting>> waiting_;
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr;
    };
    std::map<std::uintptr_t, Watch> sockets_;
    QTimer* timer_;
    QTimer* bound_;  // a query c-ares has not ended by its bound ends here
    std::size_t sent_ = 0;
    bool cancelling_ = false;
};

// A domain name in the form the cache keys on: lower case, no final dot.
std::string canonicalName(std::string name);

}  // namespace mail
