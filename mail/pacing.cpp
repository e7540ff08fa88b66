/*
 * Schedules connections without a socket or a clock. Callers add sessions, queue them and probes
 * at their servers, then call next() in a loop, reporting each opened and closed connection so
 * that the counts stay right. servers_ holds each server's open count, cap, peak and two queues;
 * open_ counts connections across all servers; busyMailboxes_ locks logged-in mailboxes;
 * refusedCredentials_ lasts the whole run. next() takes its pick off its queue, so the caller must
 * report it opened before asking again, or the limits lag behind.
 */
#include "pacing.h"

#include "mail/known_replies.h"

#include <QRandomGenerator>

#include <algorithm>

namespace mail {

namespace {

// A reply that says the client opens too many sessions or logins at once.
bool tooMany(std::string_view reply)
{
    const ReplyParts p = replyParts(reply);
    // These replies lower a server's cap in retryAfter: 432, any 4.3.x enhanced code, or 454 with
    // 4.7.0.
    return p.code == 432 || p.enhanced.starts_with("4.3.") || (p.code == 454 && p.enhanced == "4.7.0");
}

}  // namespace

// Both limits are clamped to at least 1, so next() can always open something. The default random
// uses Qt's global generator, which returns a value in [0, bound).
Pacing::Pacing(int parallel, int perServer, std::function<double(double)> random)
    : parallel_(std::max(1, parallel)), perServer_(std::max(1, perServer)), random_(std::move(random))
{
    if (!random_)
        random_ = [](double bound) { return QRandomGenerator::global()->bounded(bound); };
}

Pacing::Server& Pacing::server(const std::string& key)
{
    // A server is created on first mention. Only then does its cap get perServer_, so a cap
    // lowered later survives every lookup.
    const auto [it, added] = servers_.try_emplace(key);
    if (added)
        it->second.cap = perServer_;
    return it->second;
}

std::size_t Pacing::add(PacedSession session)
{
    // The returned index is the session's id; retried starts false.
    sessions_.push_back({std::move(session), false});
    return sessions_.size() - 1;
}

void Pacing::queue(const std::vector<std::size_t>& sessions)
{
    std::vector<std::size_t> order = sessions;
    // The longest sessions first, so that a run of more than run at once ends soonest.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sessions_[a].paced.priority > sessions_[b].paced.priority;
    });
    // Appends, so sessions of a later queue call wait behind those already queued at the same
    // server.
    for (std::size_t i : order)
        server(sessions_[i].paced.server).sessions.push_back(i);
}

void Pacing::queueProbe(const std::string& key, std::size_t probe)
{
    server(key).probes.push_back(probe);
}

std::optional<Pacing::Next> Pacing::next()
{
    // The global limit is checked before any server.
    if (open_ >= parallel_)
        return std::nullopt;
    // Probes first (a session waits for them), then the longest session
    // of a server with room whose mailbox is not in use.
    Server* best = nullptr;
    std::size_t bestAt = 0;
    int bestPriority = -1;
    // servers_ is a std::map, so servers are visited in key order. The first server with room that
    // has a probe returns it at once, ahead of every session.
    for (auto& [key, s] : servers_) {
        if (s.open >= s.cap)
            continue;
        if (!s.probes.empty()) {
            const std::size_t probe = s.probes.front();
            s.probes.pop_front();
            return Next{Next::Kind::Probe, probe};
        }
        // Each server offers only its first session whose mailbox is free (the break), so sessions
        // behind a blocked one can still go. The strict > lets the earliest server in key order
        // win ties.
        for (std::size_t k = 0; k < s.sessions.size(); ++k) {
            const PacedSession& p = sessions_[s.sessions[k]].paced;
            if (!p.mailbox.empty() && busyMailboxes_.count(p.mailbox))
                continue;
            if (p.priority > bestPriority) {
                best = &s;
                bestAt = k;
                bestPriority = p.priority;
            }
            break;
        }
    }
    if (!best)
        return std::nullopt;
    const std::size_t session = best->sessions[bestAt];
    // May erase from the middle of the deque when earlier sessions wait for their mailbox.
    best->sessions.erase(best->sessions.begin() + std::ptrdiff_t(bestAt));
    return Next{Next::Kind::Session, session};
}

void Pacing::openedProbe(const std::string& key)
{
    Server& s = server(key);
    s.peak = std::max(s.peak, ++s.open);
    ++open_;
}

void Pacing::closedProbe(const std::string& key)
{
    // Must pair with an earlier openedProbe or openedSession for the same server.
    --server(key).open;
    --open_;
}

void Pacing::openedSession(std::size_t session)
{
    const PacedSession& p = sessions_[session].paced;
    // An empty mailbox means no login, so nothing is locked.
    if (!p.mailbox.empty())
        busyMailboxes_.insert(p.mailbox);
    openedProbe(p.server);
}

void Pacing::closedSession(std::size_t session)
{
    const PacedSession& p = sessions_[session].paced;
    busyMailboxes_.erase(p.mailbox);
    closedProbe(p.server);
}

void Pacing::refused(std::size_t session)
{
    const std::string& credentials = sessions_[session].paced.credentials;
    // Empty credentials are never recorded, so sessions without a login never count as refused.
    if (!credentials.empty())
        refusedCredentials_.insert(credentials);
}

bool Pacing::refusedBefore(std::size_t session) const
{
    const std::string& credentials = sessions_[session].paced.credentials;
    return !credentials.empty() && refusedCredentials_.count(credentials);
}

std::optional<std::chrono::milliseconds> Pacing::retryAfter(std::size_t session, std::string_view reply, bool stalled,
                                                            bool sentAuth, std::chrono::milliseconds wait)
{
    Session& s = sessions_[session];
    // At most one retry per session, and none when stalled, when the reply is not throttling, or
    // once AUTH was sent.
    if (s.retried || stalled || !throttled(reply) || sentAuth)
        return std::nullopt;
    s.retried = true;
    Server& at = server(s.paced.server);
    if (tooMany(reply))
        at.cap = std::max(1, std::min(at.cap, at.open - 1));
    const auto base = wait.count();
    // base / 2 plus a random part below base: a wait of 10000 ms gives 5000 up to just under 15000
    // ms.
    return std::chrono::milliseconds(base / 2 + static_cast<long long>(random_(double(base))));
}

void Pacing::again(std::size_t session)
{
    // Goes before every session waiting at its server, but still needs room there.
    server(sessions_[session].paced.server).sessions.push_front(session);
}

void Pacing::clear()
{
    // Caps and peaks are kept, so a lowered cap lasts the rest of the run.
    for (auto& [key, s] : servers_) {
        s.probes.clear();
        s.sessions.clear();
        s.open = 0;
    }
    busyMailboxes_.clear();
    open_ = 0;
}

int Pacing::open(const std::string& key) const
{
    const auto it = servers_.find(key);
    return it == servers_.end() ? 0 : it->second.open;
}

int Pacing::cap(const std::string& key) const
{
    const auto it = servers_.find(key);
    // An unknown server reports perServer_, the cap it would get on first use.
    return it == servers_.end() ? perServer_ : it->second.cap;
}

int Pacing::peakOpen(const std::string& key) const
{
    const auto it = servers_.find(key);
    return it == servers_.end() ? 0 : it->second.peak;
}

bool Pacing::probesWaiting() const
{
    return std::any_of(servers_.begin(), servers_.end(), [](const auto& s) { return !s.second.probes.empty(); });
}

bool Pacing::waiting() const
{
    return std::any_of(servers_.begin(), servers_.end(),
                       [](const auto& s) { return !s.second.probes.empty() || !s.second.sessions.empty(); });
}

}  // namespace mail
