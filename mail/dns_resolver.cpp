/*
 * Runs DNS queries through c-ares on the Qt event loop and keeps each answer, keyed by canonical
 * name and type, for the resolver's life. lookup either queues its callback for a cached answer,
 * adds it to a query already waiting, or sends a query with a deadline. c-ares answers reach
 * settle through Callbacks::answered, and settle caches the answer and queues every waiting
 * callback. c-ares reports its sockets through socketState to watch, whose notifiers, like the
 * single-shot timer, call process, and rearm resets the timer after each step. The bound timer
 * polls every 100 ms and settles keys past their deadline as timed out.
 */
#include "dns_resolver.h"

#include <QSocketNotifier>
#include <QTimer>

#include <ares.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mail {

namespace {

constexpr int kClassIn = 1;  // C_IN

int wireType(DnsType type)
{
    switch (type) {
    case DnsType::A: return 1;
    case DnsType::AAAA: return 28;
    case DnsType::TXT: return 16;
    case DnsType::MX: return 15;
    }
    return 16;
}

std::string addressText(int family, const void* address)
{
    char buf[64] = {};
    if (!ares_inet_ntop(family, address, buf, sizeof buf))
        return {};
    return buf;
}

DnsAnswer failedAnswer(std::string why)
{
    DnsAnswer a;
    a.status = DnsAnswer::Status::Failed;
    a.error = std::move(why);
    return a;
}

// A finished query's status as an answer without records.
DnsAnswer statusAnswer(int status)
{
    DnsAnswer a;
    switch (status) {
    case ARES_ENODATA: a.status = DnsAnswer::Status::NoRecord; break;
    case ARES_ENOTFOUND: a.status = DnsAnswer::Status::NoDomain; break;
    case ARES_ETIMEOUT: a.status = DnsAnswer::Status::TimedOut; break;
    case ARES_ESERVFAIL: return failedAnswer("SERVFAIL");
    case ARES_EREFUSED: return failedAnswer("REFUSED");
    case ARES_ECONNREFUSED: return failedAnswer("the DNS server refused the connection");
    case ARES_ECANCELLED: return failedAnswer("cancelled");
    case ARES_EBADRESP: return failedAnswer("a malformed answer");
    default: return failedAnswer(ares_strerror(status));
    }
    return a;
}

// A and AAAA read at most 64 addresses, n going in as the array size and coming out as the count;
// the hostent is freed at once because only the address array is used. A parse error becomes its
// status answer, and a good parse with no records becomes NoRecord.
DnsAnswer parsed(DnsType type, const unsigned char* abuf, int alen)
{
    DnsAnswer a;
    a.status = DnsAnswer::Status::Found;
    int status = ARES_SUCCESS;
    switch (type) {
    case DnsType::A: {
        ares_addrttl ttls[64];
        int n = 64;
        hostent* host = nullptr;
        status = ares_parse_a_reply(abuf, alen, &host, ttls, &n);
        if (host)
            ares_free_hostent(host);
        if (status == ARES_SUCCESS)
            for (int i = 0; i < n; ++i)
                a.records.push_back(addressText(AF_INET, &ttls[i].ipaddr));
        break;
    }
    case DnsType::AAAA: {
        ares_addr6ttl ttls[64];
        int n = 64;
        hostent* host = nullptr;
        status = ares_parse_aaaa_reply(abuf, alen, &host, ttls, &n);
        if (host)
            ares_free_hostent(host);
        if (status == ARES_SUCCESS)
            for (int i = 0; i < n; ++i)
                a.records.push_back(addressText(AF_INET6, &ttls[i].ip6addr));
        break;
    }
    case DnsType::TXT: {
        ares_txt_ext* txt = nullptr;
        status = ares_parse_txt_reply_ext(abuf, alen, &txt);
        if (status == ARES_SUCCESS)
            for (const ares_txt_ext* t = txt; t; t = t->next) {
                // A record of several strings is their concatenation.
                if (t->record_start || a.records.empty())
                    a.records.emplace_back();
                a.records.back().append(reinterpret_cast<const char*>(t->txt), t->length);
            }
        if (txt)
            ares_free_data(txt);
        break;
    }
    case DnsType::MX: {
        ares_mx_reply* mx = nullptr;
        status = ares_parse_mx_reply(abuf, alen, &mx);
        if (status == ARES_SUCCESS)
            for (const ares_mx_reply* m = mx; m; m = m->next)
                a.records.push_back(std::to_string(m->priority) + " " + m->host);
        if (mx)
            ares_free_data(mx);
        break;
    }
    }
    if (status != ARES_SUCCESS)
        return statusAnswer(status);
    if (a.records.empty())
        a.status = DnsAnswer::Status::NoRecord;
    return a;
}

// One per sent query, carried through c-ares as its argument; answered takes it back and deletes
// it on every path.
struct Query {
    DnsResolver* resolver;
    std::pair<std::string, DnsType> key;
};

void initialiseLibrary()
{
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    (void)status;
}

std::chrono::milliseconds totalBound(const DnsOptions& o)
{
    // c-ares doubles each try's wait; a second on top for the last answer on its way.
    std::chrono::milliseconds total{1000};
    // With a 2000 ms timeout and 2 tries: 1000 + 2000 + 4000 = 7000 ms; tries below 1 count as
    // one, and the doubling stops at 256 times.
    for (int i = 0; i < std::max(1, o.tries); ++i)
        total += o.timeout * (1 << std::min(i, 8));
    return total;
}

}  // namespace

std::string_view dnsTypeName(DnsType type)
{
    switch (type) {
    case DnsType::A: return "A";
    case DnsType::AAAA: return "AAAA";
    case DnsType::TXT: return "TXT";
    case DnsType::MX: return "MX";
    }
    return "?";
}

// Found gives a count, such as "3 records"; Failed without text gives "failed".
std::string answerText(const DnsAnswer& a)
{
    switch (a.status) {
    case DnsAnswer::Status::Found: return std::to_string(a.records.size()) + (a.records.size() == 1 ? " record" : " records");
    case DnsAnswer::Status::NoRecord: return "no record";
    case DnsAnswer::Status::NoDomain: return "no such name";
    case DnsAnswer::Status::TimedOut: return "timed out";
    case DnsAnswer::Status::Failed: return a.error.empty() ? std::string("failed") : a.error;
    }
    return {};
}

// "Pine.Example.." becomes "pine.example", so names differing only in case or final dots share one
// cache entry and one query.
std::string canonicalName(std::string name)
{
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

namespace {

// "ADDRESS", "ADDRESS:PORT", "[IPv6]:PORT" as c-ares's "addr:port" list, or
// why it cannot be.
std::pair<std::string, std::string> serverCsv(const std::string& server)
{
    // Exactly one side of the pair is non-empty. One ':' means ADDRESS:PORT, more than one a bare
    // IPv6 address, which can carry a port only inside brackets; the port defaults to 53.
    std::string address = server, port;
    bool v6 = false;
    if (!server.empty() && server[0] == '[') {
        const auto close = server.find(']');
        if (close == std::string::npos)
            return {{}, "has no closing \"]\""};
        address = server.substr(1, close - 1);
        v6 = true;
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':')
                return {{}, "is not ADDRESS[:PORT]"};
            port = server.substr(close + 2);
        }
    } else if (std::count(server.begin(), server.end(), ':') == 1) {
        const auto colon = server.find(':');
        address = server.substr(0, colon);
        port = server.substr(colon + 1);
    } else if (server.find(':') != std::string::npos) {
        v6 = true;
    }
    unsigned char buf[16];
    if (ares_inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), buf) != 1)
        return {{}, "is not an IP address (give the DNS server's address, not its name)"};
    if (!port.empty() || (server.size() && server.back() == ':')) {
        // At most five digits are checked before stoi, so it cannot overflow; a trailing ':' with
        // nothing after it is rejected as an empty port.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(port) < 1 || std::stoi(port) > 65535)
            return {{}, "has no port number from 1 to 65535 after the \":\""};
    }
    std::string csv = v6 ? "[" + address + "]" : address;
    return {csv + ":" + (port.empty() ? std::string("53") : port), {}};
}

}  // namespace

std::string dnsServerProblem(const std::string& server)
{
    const auto [csv, problem] = serverCsv(server);
    return problem.empty() ? std::string() : "the DNS server \"" + server + "\" " + problem;
}

// The callbacks of everyone who asked for a key while it was in flight; the deadline is set at the
// first ask.
struct DnsResolver::Waiting {
    std::vector<std::function<void()>> done;
    std::chrono::steady_clock::time_point deadline;
};

struct DnsResolver::Callbacks {
    static void answered(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen)
    {
        std::unique_ptr<Query> q(static_cast<Query*>(arg));
        if (status == ARES_EDESTRUCTION)
            return;  // the resolver is going
        const DnsType type = q->key.second;
        q->resolver->settle(q->key, status == ARES_SUCCESS ? parsed(type, abuf, alen) : statusAnswer(status));
    }
    // c-ares says which directions it wants watched on a socket; both off means it is done with
    // that socket.
    static void socketState(void* self, ares_socket_t socket, int readable, int writable)
    {
        static_cast<DnsResolver*>(self)->watch(std::uintptr_t(socket), readable != 0, writable != 0);
    }
};

// Any setup problem lands in error_, and lookup then settles each question Failed with that text
// without querying.
DnsResolver::DnsResolver(DnsOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), timer_(new QTimer(this)), bound_(new QTimer(this))
{
    initialiseLibrary();
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { process(std::uintptr_t(ARES_SOCKET_BAD), std::uintptr_t(ARES_SOCKET_BAD)); });
    bound_->setInterval(100);
    connect(bound_, &QTimer::timeout, this, &DnsResolver::deadline);

    std::string csv;
    if (!options_.server.empty()) {
        auto [servers, problem] = serverCsv(options_.server);
        if (!problem.empty()) {
            error_ = dnsServerProblem(options_.server);
            return;
        }
        csv = servers;
    }
    ares_options o{};
    // SERVFAIL and REFUSED come back as they are, not as "connection refused".
    o.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_EDNS | ARES_FLAG_NOCHECKRESP;
    // The timeout option is in milliseconds (ARES_OPT_TIMEOUTMS) and kept at 1 or more, as tries
    // is.
    o.timeout = int(std::max<long long>(1, options_.timeout.count()));
    o.tries = std::max(1, options_.tries);
    o.ednspsz = 1232;
    o.sock_state_cb = &Callbacks::socketState;
    o.sock_state_cb_data = this;
    ares_channel channel = nullptr;
    const int status = ares_init_options(&channel, &o,
                                         ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_EDNSPSZ
                                             | ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS) {
        error_ = std::string("cannot set up DNS queries: ") + ares_strerror(status);
        return;
    }
    channel_ = channel;
    if (!csv.empty()) {
        if (const int s = ares_set_servers_ports_csv(channel, csv.c_str()); s != ARES_SUCCESS)
            error_ = "the DNS server \"" + options_.server + "\" cannot be used: " + ares_strerror(s);
    }
}

// ares_destroy ends every query with ARES_EDESTRUCTION, which answered ignores; callbacks still
// waiting never run.
DnsResolver::~DnsResolver()
{
    cancelling_ = true;
    if (channel_)
        ares_destroy(static_cast<ares_channel>(channel_));
}

// Entries are written once and never erased: settle writes only keys in waiting_, and lookup adds
// a key there only when it is not cached, so the pointer stays valid for the resolver's life.
const DnsAnswer* DnsResolver::cached(const std::string& name, DnsType type) const
{
    const auto it = cache_.find({canonicalName(name), type});
    return it == cache_.end() ? nullptr : &it->second;
}

void DnsResolver::lookup(const std::string& name, DnsType type, std::function<void()> done)
{
    const Key key{canonicalName(name), type};
    // Even a cached answer queues `done`, so it never runs inside this call.
    if (cache_.count(key)) {
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    if (const auto w = waiting_.find(key); w != waiting_.end()) {
        w->second->done.push_back(std::move(done));
        return;
    }
    // The entry is made before any settle below, since settle ignores keys not waiting.
    auto& w = waiting_[key];
    w = std::make_unique<Waiting>();
    w->done.push_back(std::move(done));
    w->deadline = std::chrono::steady_clock::now() + totalBound(options_);
    // A setup error, no channel, an empty name or one over 253 characters settles Failed at once,
    // still through the queued callbacks.
    if (!error_.empty() || !channel_ || key.first.empty() || key.first.size() > 253) {
        settle(key, failedAnswer(!error_.empty() ? error_ : "not a name that can be looked up"));
        return;
    }
    ++sent_;
    ares_query(static_cast<ares_channel>(channel_), key.first.c_str(), kClassIn, wireType(type), &Callbacks::answered,
               new Query{this, key});
    rearm();
}

// The callbacks are moved out and the entry erased before the answer is cached and they are
// queued, so a callback finds the answer through cached() and one asking again hits the cache.
void DnsResolver::settle(const Key& key, DnsAnswer answer)
{
    const auto it = waiting_.find(key);
    if (it == waiting_.end())
        return;  // already ended by its bound
    std::unique_ptr<Waiting> w = std::move(it->second);
    waiting_.erase(it);
    cache_[key] = std::move(answer);
    if (waiting_.empty())
        bound_->stop();
    QMetaObject::invokeMethod(
        this,
        [done = std::move(w->done)] {
            for (const auto& f : done)
                f();
        },
        Qt::QueuedConnection);
}

void DnsResolver::deadline()
{
    const auto now = std::chrono::steady_clock::now();
    // Keys are collected first because settle erases from waiting_. The c-ares query keeps
    // running; its later answer finds no waiting entry and is dropped.
    std::vector<Key> late;
    for (const auto& [key, w] : waiting_)
        if (w->deadline <= now)
            late.push_back(key);
    for (const Key& key : late) {
        DnsAnswer a;
        a.status = DnsAnswer::Status::TimedOut;
        settle(key, std::move(a));
    }
}

void DnsResolver::cancel()
{
    // ares_cancel ends c-ares's queries with ARES_ECANCELLED, settled as "cancelled", and the loop
    // settles whatever still waits. These answers stay cached, so asking the same name again gives
    // "cancelled".
    if (channel_)
        ares_cancel(static_cast<ares_channel>(channel_));
    std::vector<Key> left;
    for (const auto& [key, w] : waiting_)
        left.push_back(key);
    for (const Key& key : left)
        settle(key, failedAnswer("cancelled"));
    rearm();
}

void DnsResolver::process(std::uintptr_t readSocket, std::uintptr_t writeSocket)
{
    if (!channel_)
        return;
    // Only the ready socket is passed, the other side being ARES_SOCKET_BAD; with both bad c-ares
    // handles only its time-outs and retries.
    ares_process_fd(static_cast<ares_channel>(channel_), ares_socket_t(readSocket), ares_socket_t(writeSocket));
    rearm();
}

void DnsResolver::rearm()
{
    if (!channel_)
        return;
    timeval tv{};
    // A null max gives c-ares's own next time-out, rounded up to whole milliseconds so the timer
    // never fires early: 1.0004 s arms 1001 ms. No time-out means no query inside c-ares, and the
    // timer stops.
    if (ares_timeout(static_cast<ares_channel>(channel_), nullptr, &tv))
        timer_->start(int(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000));
    else
        timer_->stop();
    if (!waiting_.empty() && !bound_->isActive())
        bound_->start();
}

void DnsResolver::watch(std::uintptr_t socket, bool readable, bool writable)
{
    Watch& w = sockets_[socket];
    auto set = [&](QSocketNotifier*& n, bool on, QSocketNotifier::Type type) {
        if (on && !n) {
            n = new QSocketNotifier(qintptr(socket), type, this);
            connect(n, &QSocketNotifier::activated, this, [this, socket, type] {
                const auto bad = std::uintptr_t(ARES_SOCKET_BAD);
                process(type == QSocketNotifier::Read ? socket : bad, type == QSocketNotifier::Write ? socket : bad);
            });
        } else if (!on && n) {
            // It may be the notifier whose signal runs now.
            n->setEnabled(false);
            n->deleteLater();
            n = nullptr;
        }
    };
    set(w.read, readable, QSocketNotifier::Read);
    set(w.write, writable, QSocketNotifier::Write);
    // Dropped once c-ares watches neither direction, so a socket number used again starts with no
    // notifiers.
    if (!w.read && !w.write)
        sockets_.erase(socket);
}

}  // namespace mail
