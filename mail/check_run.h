#pragma once
// Runs mail-server checks through curl's multi interface, driven by the Qt
// event loop of the thread that owns it: socket notifiers and a timer wake
// curl, nothing blocks, and at most `parallel` connections are open at once.
#include "mail/check_plan.h"
#include "mail/outcome.h"

#include <QObject>

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace mail {

struct Bounds {
    std::chrono::milliseconds connect{10000}, reply{10000}, total{30000};
};

struct CheckOptions {
    Bounds bounds;
    std::string caFile;  // trusted authorities instead of the system's; tests only
    int parallel = 16;
};

struct AttemptResult {
    Outcome outcome;
    std::string tlsVersion, cipher;
    double seconds = 0;
    // The attempt's dialogue; nothing for settings not tried.
    std::shared_ptr<const Transcript> transcript;
};

class CheckRun : public QObject {
public:
    CheckRun(std::vector<Attempt> attempts, CheckOptions options, QObject* parent = nullptr);
    ~CheckRun() override;

    void start();
    // Ends every attempt at once; those not finished report "cancelled".
    void cancel();
    bool finished() const { return reported_ == checks_.size() && started_; }

    // Once per attempt, in the order they end; then onFinished once.
    std::function<void(std::size_t index, const AttemptResult& result)> onDone;
    std::function<void()> onFinished;

private:
    enum class Kind { Check, Probe, Quit };
    struct Transfer;
    struct Check {
        Attempt attempt;
        std::chrono::steady_clock::time_point started;
        Transcript transcript;
        bool running = false, done = false;
        int probesLeft = 0;
        std::vector<int> offered;
        std::unique_ptr<Outcome> outcome;  // known; waits for its QUIT
    };
    struct Probe {
        bool done = false, accepted = false;
        std::vector<std::size_t> waiting;  // checks
    };
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr;
    };

    static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int timerCallback(CURLM* multi, long timeoutMs, void* self);
    static int debugCallback(CURL* easy, curl_infotype type, char* data, std::size_t size, void* transfer);

    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void drain();
    void pump();
    void watchdog();
    void add(std::unique_ptr<Transfer> transfer);
    void ended(Transfer* transfer, int code);
    void probeEnded(const std::string& key, bool accepted);
    void checkReady(std::size_t check, bool quitFollows);
    void report(std::size_t check);
    std::unique_ptr<Transfer> transfer(Kind kind, std::size_t check, const Attempt& attempt);

    CheckOptions options_;
    CURLM* multi_ = nullptr;
    std::vector<Check> checks_;
    std::map<std::string, Probe> probes_;
    std::deque<std::unique_ptr<Transfer>> queue_;
    std::map<CURL*, std::unique_ptr<Transfer>> active_;
    std::map<curl_socket_t, Watch> sockets_;
    QTimer* timer_;
    QTimer* watchdog_;
    std::size_t reported_ = 0;
    bool started_ = false, finishing_ = false, closing_ = false;
};

}  // namespace mail
