#pragma once
// One connection to a mail server: curl connects, starts TLS and logs in
// (CONNECT_ONLY), its debug text kept as the transcript; what follows the
// login (a SessionDialogue) goes over the same connection through
// curl_easy_send and curl_easy_recv, woken by socket notifiers.
#include "mail/check_options.h"
#include "mail/check_plan.h"
#include "mail/curl_handles.h"
#include "mail/session_dialogue.h"
#include "mail/transcript.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;

namespace mail {

class SmtpConnection {
public:
    using Clock = std::chrono::steady_clock;
    // A login the session's jobs follow, or a probe of what the server's TLS takes.
    enum class Kind { Login, VersionProbe, CertificateProbe };

    // The transfer, set up; `resolve` outlives it.
    SmtpConnection(Kind kind, std::size_t session, Attempt attempt, const CheckOptions& options, curl_slist* resolve);
    ~SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;

    CURL* easy() const { return easy_.get(); }

    // curl's part ended with `code`: its error, the system's reason and the certificate into the transcript.
    void transferEnded(int code);
    // The socket curl leaves after its part; CURL_SOCKET_BAD when none.
    curl_socket_t takeSocket();

    // After the login: reads wake `onReadable`, until stopWatching().
    void watchReads(QObject* owner, std::function<void()> onReadable);
    // Reads what the server sent into the dialogue.
    void receive();
    // Sends what waits; a message too big for the socket's buffer goes on
    // when it drains, which wakes `onWritable`.
    void flush(QObject* owner, const std::function<void()>& onWritable);
    void stopWatching();

    enum class Silence { None, Stalled, Flooding };
    // Whether the server has kept silent longer than `reply` allows, or
    // sends a reply too long to wait for the end of.
    Silence silence(Clock::time_point now, std::chrono::milliseconds reply);

    Kind kind;
    std::size_t session;    // the session it serves: a probe's first asker
    std::string probeKey;   // a probe's, until it has told what it found
    Attempt attempt;
    Transcript transcript;
    Clock::time_point lastHeard;
    bool talking = false;   // curl's part is done: the dialogue goes over the socket
    std::string out;        // not sent yet
    std::unique_ptr<SessionDialogue> dialogue;

private:
    static int debugCallback(CURL* easy, curl_infotype type, char* data, std::size_t size, void* connection);
    static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* connection);

    CurlEasy easy_;
    std::string url_;
    char error_[CURL_ERROR_SIZE] = {};
    curl_socket_t socket_ = CURL_SOCKET_BAD;
    QSocketNotifier *readNotifier_ = nullptr, *writeNotifier_ = nullptr;
};

}  // namespace mail
