/*
 * Drives curl's multi interface from the Qt event loop. curl's socket callback reaches watch,
 * which creates or toggles a read and a write QSocketNotifier per socket, and its timer callback
 * arms one single-shot QTimer. Each notifier signal or timeout calls act, which runs
 * curl_multi_socket_action, reports finished transfers and then calls onSettled.
 */
#include "curl_driver.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace mail {

namespace {

void globalInit()
{
    // A function-local static makes curl_global_init run once, at the first driver built.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

void drop(QSocketNotifier* notifier)
{
    if (notifier) {
        notifier->setEnabled(false);
        // Deferred deletion, because the notifier may be the one whose signal is being handled.
        notifier->deleteLater();
    }
}

}  // namespace

CurlDriver::CurlDriver() : timer_(new QTimer(this))
{
    globalInit();
    multi_.reset(curl_multi_init());
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlDriver::socketCallback);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlDriver::timerCallback);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlDriver::~CurlDriver()
{
    // closing_ is set first so the callbacks curl makes while its multi handle is cleaned up are
    // ignored; the notifiers still held are then deleted directly.
    closing_ = true;
    multi_.reset();
    for (auto& [s, w] : sockets_) {
        delete w.read;
        delete w.write;
    }
}

void CurlDriver::add(CURL* easy)
{
    curl_multi_add_handle(multi_.get(), easy);
}

void CurlDriver::remove(CURL* easy)
{
    curl_multi_remove_handle(multi_.get(), easy);
}

void CurlDriver::release(curl_socket_t socket)
{
    if (const auto it = sockets_.find(socket); it != sockets_.end()) {
        drop(it->second.read);
        drop(it->second.write);
        sockets_.erase(it);
    }
}

int CurlDriver::socketCallback(CURL*, curl_socket_t s, int what, void* self, void*)
{
    static_cast<CurlDriver*>(self)->watch(s, what);
    return 0;
}

int CurlDriver::timerCallback(CURLM*, long timeoutMs, void* self)
{
    auto* driver = static_cast<CurlDriver*>(self);
    if (driver->closing_)
        return 0;
    // A negative timeout means curl wants no timer; any other timeout is capped at one day so it
    // fits QTimer's int milliseconds.
    if (timeoutMs < 0)
        driver->timer_->stop();
    else
        driver->timer_->start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlDriver::watch(curl_socket_t s, int what)
{
    if (closing_)
        return;
    if (what == CURL_POLL_REMOVE) {
        release(s);
        return;
    }
    Watch& w = sockets_[s];
    auto notifier = [&](QSocketNotifier*& n, QSocketNotifier::Type type, int event, bool wanted) {
        // A notifier is created only when first wanted; after that it is only enabled or disabled.
        if (!n && wanted) {
            n = new QSocketNotifier(qintptr(s), type, this);
            connect(n, &QSocketNotifier::activated, this, [this, s, event] { act(s, event); });
        }
        if (n)
            n->setEnabled(wanted);
    };
    notifier(w.read, QSocketNotifier::Read, CURL_CSELECT_IN, what & CURL_POLL_IN);
    notifier(w.write, QSocketNotifier::Write, CURL_CSELECT_OUT, what & CURL_POLL_OUT);
}

void CurlDriver::act(curl_socket_t s, int events)
{
    int running = 0;
    curl_multi_socket_action(multi_.get(), s, events, &running);
    int left = 0;
    // Drains every completion message after each action.
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left))
        if (msg->msg == CURLMSG_DONE && onTransferDone)
            onTransferDone(msg->easy_handle, msg->data.result);
    if (onSettled)
        onSettled();
}

}  // namespace mail
