#pragma once
// Runs mail-server sessions through curl's multi interface, driven by the Qt
// event loop of the thread that owns it: socket notifiers and a timer wake
// curl, nothing blocks. curl connects, starts TLS and logs in (CONNECT_ONLY);
// what follows (each company's MAIL FROM, RCPT TO and RSET, a test message,
// QUIT) goes over the same connection through curl_easy_send and
// curl_easy_recv. Providers are paced: at most `parallel` connections at
// once, at most `perServer` to one host and port, one session per mailbox at
// a time, and a password a server refused is not tried again in the run.
#include "mail/check_plan.h"
#include "mail/outcome.h"
#include "mail/session_dialogue.h"

#include <QObject>

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace mail {

struct Bounds {
    std::chrono::milliseconds connect{10000}, reply{10000}, total{30000};
    // A throttled session (421, 432 or 454 before AUTH) tries once more after
    // this, give or take half of it.
    std::chrono::milliseconds retryWait{5000};
};

struct CheckOptions {
    Bounds bounds;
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

struct AttemptResult {
    Outcome outcome;
    std::string tlsVersion, cipher;
    Certificate certificate;
    double seconds = 0;
    // The attempt's dialogue up to its login; nothing for settings not tried.
    std::shared_ptr<const Transcript> transcript;
};

// A session: one connection and login, then each job in turn.
struct SessionPlan {
    Attempt attempt;
    std::vector<Job> jobs;
};

struct SessionResult {
    AttemptResult connect;        // connect, TLS and login
    std::vector<JobResult> jobs;  // one per job when the login passed; else none
    std::shared_ptr<const Transcript> closing;  // QUIT and its answer
};

class CheckRun : public QObject {
public:
    CheckRun(std::vector<SessionPlan> sessions, CheckOptions options, QObject* parent = nullptr);
    ~CheckRun() override;

    void start();
    // Ends every session at once; those not finished report "cancelled".
    void cancel();
    bool finished() const { return finished_; }
    // Nothing open, nothing waiting: no connection can come from this run any more.
    bool idle() const;
    // The most connections that were open at once to a server ("host:port").
    int peakOpen(const std::string& server) const;

    // Once per session, in the order they end; then onFinished once.
    std::function<void(std::size_t session, const SessionResult& result)> onDone;
    std::function<void()> onFinished;

private:
    enum class Kind { Session, VersionProbe, CertificateProbe };
    struct Connection;
    struct Session {
        SessionPlan plan;
        std::string server, mailbox, password;  // password: mailbox and password, for the refused ones
        int priority = 0;
        bool retried = false, done = false, started = false;
        std::chrono::steady_clock::time_point startedAt;
        Transcript transcript;  // curl's part
        Transcript firstTry;    // before a second try, kept for the conversation
        Certificate certificate;
        int probesLeft = 0;
        Probed probed;
        std::unique_ptr<Outcome> outcome;  // of the connect phase, once known
        SessionResult result;
    };
    struct Probe {
        int minor = -1;  // a version probe's TLS 1.minor; -1: the certificate's
        bool done = false, accepted = false;
        Certificate certificate;
        std::vector<std::size_t> waiting;  // sessions
    };
    struct Server {
        int open = 0, cap = 4, peak = 0;
        std::deque<std::unique_ptr<Connection>> probes;
        std::deque<std::size_t> sessions;
    };
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr;
    };

    static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int timerCallback(CURLM* multi, long timeoutMs, void* self);
    static int debugCallback(CURL* easy, curl_infotype type, char* data, std::size_t size, void* connection);

    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void drain();
    void pump();
    void watchdog();
    void startSession(std::size_t session);
    void add(std::unique_ptr<Connection> connection);
    void connected(Connection* connection, int code);
    void talk(Connection* connection);
    void readable(Connection* connection);
    void flush(Connection* connection);
    void close(Connection* connection);
    void finishProbe(Connection* connection);
    void probeEnded(const std::string& key, bool accepted, const Certificate& certificate);
    void sessionReady(std::size_t session);
    void report(std::size_t session);
    void checkFinished();
    std::unique_ptr<Connection> connection(Kind kind, std::size_t session, const Attempt& attempt);

    CheckOptions options_;
    CURLM* multi_ = nullptr;
    curl_slist* resolve_ = nullptr;
    std::vector<Session> sessions_;
    std::map<std::string, Probe> probes_;
    std::map<std::string, Server> servers_;
    std::set<std::string> busyMailboxes_, refusedPasswords_;
    std::map<CURL*, std::unique_ptr<Connection>> active_;
    std::map<curl_socket_t, Watch> sockets_;
    QTimer* timer_;
    QTimer* watchdog_;
    std::size_t reported_ = 0;
    bool started_ = false, finished_ = false, closing_ = false, cancelled_ = false;
};

}  // namespace mail
