#pragma once
// curl's multi interface driven by the Qt event loop of the thread that owns
// it: socket notifiers and a timer wake curl, nothing blocks. It owns the
// multi handle; the transfers are their owner's, who adds and removes them.
#include "mail/curl_handles.h"

#include <QObject>

#include <functional>
#include <map>

class QSocketNotifier;
class QTimer;

namespace mail {

class CurlDriver : public QObject {
public:
    CurlDriver();
    ~CurlDriver() override;

    void add(CURL* easy);
    // Removing a CONNECT_ONLY transfer closes its connection.
    void remove(CURL* easy);
    // A transfer is done and its connection goes on without curl: its socket is no longer watched here.
    void release(curl_socket_t socket);
    // From here on curl's calls are ignored: the owner is removing its transfers.
    void shutDown() { closing_ = true; }

    // Each transfer curl has finished, then onSettled once curl has done what it could.
    std::function<void(CURL* easy, int result)> onTransferDone;
    std::function<void()> onSettled;

private:
    struct Watch {
        QSocketNotifier *read = nullptr, *write = nullptr;
    };
    static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int timerCallback(CURLM* multi, long timeoutMs, void* self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);

    CurlMulti multi_;
    std::map<curl_socket_t, Watch> sockets_;
    QTimer* timer_;
    bool closing_ = false;
};

}  // namespace mail
