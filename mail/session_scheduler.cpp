/*
 * Runs all sessions of a check through one curl multi driver and Qt timers. start() queues the
 * sessions with Pacing, and pump() opens whatever Pacing releases. curl makes the connect, TLS and
 * login; on success loggedIn() takes the socket and hands the rest to a SessionDialogue, fed by
 * readable() and flushed by talk(). A failed login either retries after a pause or waits for TLS
 * probes, whose ends let sessionReady classify it. report() hands each session to onDone once, and
 * checkFinished() fires onFinished when all are reported and nothing is open or queued.
 */
#include "session_scheduler.h"

#include "mail/smtp_connection.h"

#include <QTimer>

#include <ctime>

namespace mail {

using Clock = std::chrono::steady_clock;
using Kind = SmtpConnection::Kind;

namespace {

// Wall-clock seconds, for classify; the steady Clock measures only durations and silence.
std::int64_t now()
{
    return std::int64_t(std::time(nullptr));
}

}  // namespace

// Each plan becomes a PacedSession in Pacing and a SessionProgress at the same index, so a session
// index means the same in both.
SmtpSessionScheduler::SmtpSessionScheduler(std::vector<SmtpSessionPlan> sessions, CheckOptions options,
                                           QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      pacing_(options_.parallel, options_.perServer),
      watchdog_(new QTimer(this))
{
    for (const std::string& r : options_.resolve)
        append(resolve_, r.c_str());
    for (auto& plan : sessions) {
        PacedSession paced;
        paced.server = plan.attempt.server();
        paced.mailbox = plan.attempt.mailbox();
        // Pacing's credentials key is the mailbox and password joined by '\x1f'; it stays empty
        // without a mailbox.
        if (!paced.mailbox.empty())
            paced.credentials = paced.mailbox + '\x1f' + plan.attempt.password;
        // Expected round trips plus three per job: 4 round trips and 2 jobs give 10.
        paced.priority = expectedRoundTrips(plan.attempt) + 3 * int(plan.jobs.size());
        pacing_.add(std::move(paced));
        SessionProgress s;
        s.transcript.replyBound = options_.limits.reply;
        s.plan = std::move(plan);
        sessions_.push_back(std::move(s));
    }
    // curl's end of a transfer counts only while curl owns it; once talking, the dialogue runs on
    // the released socket and curl's report is ignored.
    driver_.onTransferDone = [this](CURL* easy, int result) {
        if (SmtpConnection* c = active(easy); c && !c->talking)
            transferEnded(c, result);
    };
    // Whenever curl settles, Pacing may have free slots and the run may have ended.
    driver_.onSettled = [this] {
        pump();
        checkFinished();
    };
    // Checks silence every 100 ms.
    watchdog_->setInterval(100);
    connect(watchdog_, &QTimer::timeout, this, [this] { watchdog(); });
}

SmtpSessionScheduler::~SmtpSessionScheduler()
{
    // The driver shuts down before each open connection is detached from it; clearing the map then
    // destroys them.
    driver_.shutDown();
    for (auto& [easy, c] : active_) {
        c->stopWatching();
        driver_.remove(easy);
    }
    active_.clear();
}

SmtpConnection* SmtpSessionScheduler::active(CURL* easy) const
{
    const auto it = active_.find(easy);
    return it == active_.end() ? nullptr : it->second.get();
}

bool SmtpSessionScheduler::idle() const
{
    if (pacing_.waiting())
        return false;
    for (const SessionProgress& s : sessions_)
        if (!s.done)
            return false;
    return active_.empty();
}

// Sessions whose host name cannot exist are reported at once; all others go to Pacing.
void SmtpSessionScheduler::start()
{
    if (started_)
        return;
    started_ = true;
    std::vector<std::size_t> queued;
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        SessionProgress& s = sessions_[i];
        if (reservedInvalidName(s.plan.attempt.host)) {
            // Never looked up: the name cannot exist.
            s.transcript.curlCode = CURLE_COULDNT_RESOLVE_HOST;
            sessionReady(i);
            continue;
        }
        queued.push_back(i);
    }
    pacing_.queue(queued);
    pump();
    checkFinished();
}

// Opens everything Pacing allows now, both probes from queuedProbes_ and sessions by index; after
// cancel() it opens nothing.
void SmtpSessionScheduler::pump()
{
    while (!cancelled_) {
        const auto next = pacing_.next();
        if (!next)
            break;
        if (next->kind == Pacing::Next::Kind::Probe) {
            auto probe = std::move(queuedProbes_.at(next->id));
            queuedProbes_.erase(next->id);
            pacing_.openedProbe(probe->attempt.server());
            open(std::move(probe));
        } else {
            startSession(next->id);
        }
    }
    // The watchdog runs only while some connection is open.
    if (!active_.empty() && !watchdog_->isActive())
        watchdog_->start();
    if (active_.empty())
        watchdog_->stop();
}

void SmtpSessionScheduler::startSession(std::size_t i)
{
    SessionProgress& s = sessions_[i];
    // startedAt is set only on the first try, so a retried session's time counts from its first
    // try.
    if (!s.started) {
        s.started = true;
        s.startedAt = Clock::now();
    }
    if (pacing_.refusedBefore(i)) {
        // The same user name and password were refused: another try could lock the account.
        s.outcome = std::make_unique<Outcome>(
            failed("not tried: the server refused this user name and password earlier in this run, and "
                   "another try could lock the account",
                   Stage::Auth));
        report(i);
        return;
    }
    pacing_.openedSession(i);
    open(std::make_unique<SmtpConnection>(Kind::Login, i, s.plan.attempt, options_, resolve_.get()));
}

void SmtpSessionScheduler::open(std::unique_ptr<SmtpConnection> c)
{
    // Silence is timed from the opening, so time spent queued does not count.
    c->lastHeard = Clock::now();
    CURL* easy = c->easy();
    // Keyed by the easy handle, which is how curl's callbacks and the read and flush callbacks
    // find the connection again.
    active_[easy] = std::move(c);
    driver_.add(easy);
}

void SmtpSessionScheduler::watchdog()
{
    // curl bounds the connect and its part of the dialogue; a server that
    // stops answering midway is ended here, at the reply limit.
    const auto now = Clock::now();
    // Collected first, because transferEnded and talk close connections and erase them from
    // active_ while the loop would still be walking it.
    std::vector<SmtpConnection*> stalled, flooding;
    for (auto& [easy, c] : active_) {
        const auto silence = c->silence(now, options_.limits.reply);
        if (silence == SmtpConnection::Silence::Flooding)
            flooding.push_back(c.get());
        else if (silence == SmtpConnection::Silence::Stalled)
            stalled.push_back(c.get());
    }
    // A flooding connection ends as if curl had seen a weird server reply.
    for (SmtpConnection* c : flooding)
        transferEnded(c, CURLE_WEIRD_SERVER_REPLY);
    for (SmtpConnection* c : stalled) {
        // After login a stall is a reply timeout for the dialogue. Before it, curl's transfer ends
        // as timed out and is marked stalled for the retry decision.
        if (c->talking) {
            c->dialogue->ended(SessionDialogue::End::TimedOut);
            talk(c);
        } else {
            c->transcript.stalled = true;
            transferEnded(c, CURLE_OPERATION_TIMEDOUT);
        }
    }
    if (!stalled.empty() || !flooding.empty()) {
        pump();
        checkFinished();
    }
}

// The curl code alone decides between the dialogue and the failure path.
void SmtpSessionScheduler::transferEnded(SmtpConnection* c, int code)
{
    c->transferEnded(code);
    if (code == CURLE_OK)
        loggedIn(c);
    else
        connectFailed(c);
}

void SmtpSessionScheduler::connectFailed(SmtpConnection* c)
{
    const Kind kind = c->kind;
    const std::size_t i = c->session;
    const std::string key = c->probeKey;
    // The kind, index, key and transcript are copied out first, because close() destroys the
    // connection.
    Transcript t = std::move(c->transcript);
    if (kind != Kind::Login) {
        close(c);
        // A probe refused after its handshake still shows the version taken.
        probeEnded(key, !t.tlsVersion.empty(), t.certificate);
        return;
    }
    // Throttled before the login: once more after a pause, with fewer at
    // once to that server if it counts sessions.
    const auto pause = pacing_.retryAfter(i, t.lastReply(), t.stalled, t.sent("AUTH"), options_.limits.retryWait);
    close(c);
    SessionProgress& s = sessions_[i];
    s.transcript = std::move(t);
    // When Pacing allows a retry, the timer puts the session back in its queue unless it has ended
    // or the run was cancelled. The first try's transcript moves to firstTry, and the new try
    // starts empty.
    if (pause) {
        QTimer::singleShot(*pause, this, [this, i] {
            SessionProgress& again = sessions_[i];
            if (again.done || cancelled_)
                return;
            again.firstTry = std::exchange(again.transcript, Transcript{});
            again.transcript.replyBound = options_.limits.reply;
            pacing_.again(i);
            pump();
            checkFinished();
        });
        return;
    }
    // Refused, not merely unanswered: never tried again in this run.
    if (s.transcript.curlCode == CURLE_LOGIN_DENIED)
        pacing_.refused(i);
    // Each probe is queued under a fresh id against its server; pump() opens it when Pacing
    // allows.
    for (TlsProbes::Start& p : probes_.ask(i, s.plan.attempt, s.transcript)) {
        auto probe = std::make_unique<SmtpConnection>(p.version ? Kind::VersionProbe : Kind::CertificateProbe, i,
                                                      p.attempt, options_, resolve_.get());
        probe->probeKey = std::move(p.key);
        const std::size_t id = nextProbe_++;
        pacing_.queueProbe(p.attempt.server(), id);
        queuedProbes_[id] = std::move(probe);
    }
    // Returns at once while a probe is awaited; probeEnded calls it again.
    sessionReady(i);
}

// Probe connections also get here, and their dialogue has no jobs, so it only sends QUIT.
void SmtpSessionScheduler::loggedIn(SmtpConnection* c)
{
    // curl's part passed: the rest goes over its connection.
    std::vector<Job> jobs;
    if (c->kind == Kind::Login) {
        SessionProgress& s = sessions_[c->session];
        s.transcript = c->transcript;
        s.certificate = c->transcript.certificate;
        Outcome o = classify(s.plan.attempt, s.transcript, {}, now());
        // When the password was withheld, the outcome comes from cleartextOutcome instead of
        // classify.
        if (s.plan.attempt.withheldPassword)
            o = cleartextOutcome(s.transcript);
        if (o.state == State::Ok)
            jobs = std::move(s.plan.jobs);  // the session has one connection: they are said once
        s.outcome = std::make_unique<Outcome>(std::move(o));
    } else {
        const bool accepted = !c->transcript.tlsVersion.empty();
        probeEnded(c->probeKey, accepted, c->transcript.certificate);
        c->probeKey.clear();
    }
    c->talking = true;
    // The socket is taken from curl and released from the driver, which stops watching it; a bad
    // socket ends the dialogue at once as closed.
    const curl_socket_t socket = c->takeSocket();
    driver_.release(socket);
    c->dialogue = std::make_unique<SessionDialogue>(std::move(jobs), c->transcript, options_.limits.reply,
                                                    options_.keepConversations);
    if (socket == CURL_SOCKET_BAD) {
        c->dialogue->ended(SessionDialogue::End::Closed);
        talk(c);
        return;
    }
    // Looked up by easy handle, so a read that arrives after close() finds nothing and does
    // nothing.
    c->watchReads(this, [this, easy = c->easy()] {
        if (SmtpConnection* found = active(easy))
            readable(found);
    });
    c->out = c->dialogue->start();
    c->lastHeard = Clock::now();
    talk(c);
}

void SmtpSessionScheduler::readable(SmtpConnection* c)
{
    c->receive();
    talk(c);
    pump();
    checkFinished();
}

// Flushes pending output and retries from the flush callback. Once the dialogue has finished, the
// connection closes, and a login session reports its jobs.
void SmtpSessionScheduler::talk(SmtpConnection* c)
{
    if (!c->dialogue->finished())
        c->flush(this, [this, easy = c->easy()] {
            if (SmtpConnection* found = active(easy)) {
                talk(found);
                pump();
                checkFinished();
            }
        });
    if (!c->dialogue->finished())
        return;
    if (c->kind == Kind::Login) {
        SessionProgress& s = sessions_[c->session];
        s.result.jobs = c->dialogue->results();
        s.result.closing = c->dialogue->closing();
        const std::size_t i = c->session;
        close(c);
        report(i);
    } else {
        close(c);
    }
}

// Stops reads, detaches from curl and frees the Pacing slot; erasing from active_ destroys the
// connection, so c must not be used after this.
void SmtpSessionScheduler::close(SmtpConnection* c)
{
    c->stopWatching();
    CURL* easy = c->easy();
    driver_.remove(easy);
    if (c->kind == Kind::Login)
        pacing_.closedSession(c->session);
    else
        pacing_.closedProbe(c->attempt.server());
    active_.erase(easy);
}

void SmtpSessionScheduler::probeEnded(const std::string& key, bool accepted, const Certificate& certificate)
{
    for (std::size_t i : probes_.ended(key, accepted, certificate))
        sessionReady(i);
}

void SmtpSessionScheduler::sessionReady(std::size_t i)
{
    SessionProgress& s = sessions_[i];
    if (s.done || probes_.awaited(i))
        return;
    const Probed probed = probes_.found(i);
    s.outcome = std::make_unique<Outcome>(classify(s.plan.attempt, s.transcript, probed, now()));
    // The probe's certificate is used only when curl's own handshake learned none.
    if (probed.certificate && !s.transcript.certificate.known())
        s.certificate = *probed.certificate;
    else
        s.certificate = s.transcript.certificate;
    report(i);
}

// The done flag and reported_ make this run once per session, whichever path reaches it first.
void SmtpSessionScheduler::report(std::size_t i)
{
    SessionProgress& s = sessions_[i];
    if (s.done)
        return;
    s.done = true;
    ++reported_;
    AttemptResult& r = s.result.connect;
    // With no outcome recorded, the session is classified from its transcript alone.
    r.outcome = s.outcome ? *s.outcome : classify(s.plan.attempt, s.transcript);
    const Attempt& a = s.plan.attempt;
    // The password is removed from the outcome text before it leaves the scheduler.
    r.outcome.text = withoutPassword(r.outcome.text, a.username, a.password);
    r.tlsVersion = s.transcript.tlsVersion;
    r.cipher = s.transcript.cipher;
    r.certificate = s.certificate;
    if (options_.keepConversations) {
        // The two tries are merged: firstTry's lines, then a note, then the second try's lines,
        // with the dropped-line counts added.
        if (pacing_.retried(i) && !s.firstTry.dialogue.empty()) {
            // Both tries, in order, the second after a note of the pause.
            Transcript both = std::move(s.firstTry);
            both.keep({false, "(a second try, after a pause)", 0});
            for (auto& line : s.transcript.dialogue)
                both.keep(std::move(line));
            s.transcript.dialogue = std::move(both.dialogue);
            s.transcript.droppedLines += both.droppedLines;
        }
        r.transcript = std::make_shared<const Transcript>(std::move(s.transcript));
    } else {
        // Without conversations, the closing transcript and every job's transcript are dropped
        // too.
        s.result.closing.reset();
        for (JobResult& j : s.result.jobs)
            j.transcript.reset();
    }
    s.transcript = Transcript{};
    // A session never opened reports 0 seconds, such as one with a reserved name or one cancelled
    // while queued.
    r.seconds = s.started ? std::chrono::duration<double>(Clock::now() - s.startedAt).count() : 0.0;
    // The result is moved out and its slot reset before onDone runs.
    const SmtpSessionResult result = std::move(s.result);
    s.result = {};
    if (onDone)
        onDone(i, result);
}

void SmtpSessionScheduler::checkFinished()
{
    // Finished only after start(), with every session reported, no connection open and no probe
    // waiting in Pacing.
    if (!started_ || finished_ || reported_ < sessions_.size() || !active_.empty() || pacing_.probesWaiting())
        return;
    finished_ = true;
    watchdog_->stop();
    if (onFinished)
        onFinished();
}

// cancelled_ stops pump() and pending retry timers. Connections are detached from curl before the
// map destroys them.
void SmtpSessionScheduler::cancel()
{
    cancelled_ = true;
    for (auto& [easy, c] : active_) {
        c->stopWatching();
        driver_.remove(easy);
    }
    active_.clear();
    queuedProbes_.clear();
    pacing_.clear();
    watchdog_->stop();
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        SessionProgress& s = sessions_[i];
        if (s.done)
            continue;
        // Jobs half done are not known: the session as a whole was cancelled.
        s.transcript.cancelled = true;
        // Each open session is classified as cancelled, and any jobs it had are discarded.
        s.outcome = std::make_unique<Outcome>(classify(s.plan.attempt, s.transcript));
        s.result.jobs.clear();
        probes_.forget(i);
        report(i);
    }
    // onFinished fires here unless checkFinished already fired it.
    if (!finished_) {
        finished_ = true;
        if (onFinished)
            onFinished();
    }
}

}  // namespace mail
