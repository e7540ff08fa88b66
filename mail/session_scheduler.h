#pragma once
// Runs a check's SMTP sessions on the Qt event loop of the thread that owns
// it: each session one connection (SmtpConnection) whose login curl makes,
// then each company's job in turn (SessionDialogue). The sessions start as
// Pacing allows; a session whose handshake failed waits for the TLS probes
// that tell why (TlsProbes).
#include "mail/check_options.h"
#include "mail/check_plan.h"
#include "mail/curl_driver.h"
#include "mail/outcome.h"
#include "mail/pacing.h"
#include "mail/session_dialogue.h"
#include "mail/tls_probes.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace mail {

class SmtpConnection;

struct AttemptResult {
    Outcome outcome;
    std::string tlsVersion, cipher;
    Certificate certificate;
    double seconds = 0;
    // The attempt's dialogue up to its login; nothing for settings not tried.
    std::shared_ptr<const Transcript> transcript;
};

// An SMTP session: one connection and login, then each job in turn.
struct SmtpSessionPlan {
    Attempt attempt;
    std::vector<Job> jobs;
};

struct SmtpSessionResult {
    AttemptResult connect;        // connect, TLS and login
    std::vector<JobResult> jobs;  // one per job when the login passed; else none
    std::shared_ptr<const Transcript> closing;  // QUIT and its answer
};

class SmtpSessionScheduler : public QObject {
public:
    SmtpSessionScheduler(std::vector<SmtpSessionPlan> sessions, CheckOptions options, QObject* parent = nullptr);
    ~SmtpSessionScheduler() override;

    void start();
    // Ends every session at once; those not finished report "cancelled".
    void cancel();
    bool finished() const { return finished_; }
    // Nothing open, nothing waiting: no connection can come from this run any more.
    bool idle() const;
    // The most connections that were open at once to a server ("host:port").
    int peakOpen(const std::string& server) const { return pacing_.peakOpen(server); }

    // Once per session, in the order they end; then onFinished once.
    std::function<void(std::size_t session, const SmtpSessionResult& result)> onDone;
    std::function<void()> onFinished;

private:
    // How far a session has got.
    struct SessionProgress {
        SmtpSessionPlan plan;
        bool done = false, started = false;
        std::chrono::steady_clock::time_point startedAt;
        Transcript transcript;  // curl's part
        Transcript firstTry;    // before a second try, kept for the conversation
        Certificate certificate;
        std::unique_ptr<Outcome> outcome;  // of the connect phase, once known
        SmtpSessionResult result;
    };

    SmtpConnection* active(CURL* easy) const;
    void pump();
    void watchdog();
    void startSession(std::size_t session);
    void open(std::unique_ptr<SmtpConnection> connection);
    void transferEnded(SmtpConnection* connection, int code);
    void connectFailed(SmtpConnection* connection);
    void loggedIn(SmtpConnection* connection);
    void readable(SmtpConnection* connection);
    void talk(SmtpConnection* connection);
    void close(SmtpConnection* connection);
    void probeEnded(const std::string& key, bool accepted, const Certificate& certificate);
    void sessionReady(std::size_t session);
    void report(std::size_t session);
    void checkFinished();

    // Destroyed in reverse: the connections before the multi handle, the
    // multi handle before the names the connections resolve by.
    CheckOptions options_;
    CurlList resolve_;
    CurlDriver driver_;
    Pacing pacing_;
    TlsProbes probes_;
    std::vector<SessionProgress> sessions_;
    std::map<std::size_t, std::unique_ptr<SmtpConnection>> queuedProbes_;
    std::size_t nextProbe_ = 0;
    std::map<CURL*, std::unique_ptr<SmtpConnection>> active_;
    QTimer* watchdog_;
    std::size_t reported_ = 0;
    bool started_ = false, finished_ = false, cancelled_ = false;
};

}  // namespace mail
