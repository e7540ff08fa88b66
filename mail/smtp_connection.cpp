#include "smtp_connection.h"

#include "mail/certificate.h"
#include "mail/socket_error.h"
#include "mail/tls_session.h"

#include <QObject>
#include <QSocketNotifier>

#include <string_view>
#include <vector>

namespace {

// The cipher list is OpenSSL's syntax: Schannel refuses any list (the
// transfer fails before it connects) and offers what Windows allows.
bool tlsIsOpenSsl()
{
    static const bool openSsl = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        return v && v->ssl_version && std::string_view(v->ssl_version).starts_with("OpenSSL");
    }();
    return openSsl;
}

void takeSchannelSession(mail::Transcript& t, CURL* easy)
{
    if (const auto tls = mail::schannelSession(easy)) {
        t.tlsVersion = tls->version;
        t.cipher = tls->cipher;
    }
}

}  // namespace

namespace mail {

namespace {

Certificate certificateOf(CURL* easy)
{
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return {};
    std::vector<std::string> lines;
    for (curl_slist* s = info->certinfo[0]; s; s = s->next)
        if (!std::string_view(s->data).starts_with("Cert:"))
            lines.emplace_back(s->data);
    return certificateFrom(lines);
}

}  // namespace

SmtpConnection::SmtpConnection(Kind k, std::size_t s, Attempt a, const CheckOptions& options, curl_slist* resolve)
    : kind(k), session(s), attempt(std::move(a)), easy_(curl_easy_init()), url_(attempt.url())
{
    transcript.replyBound = options.limits.reply;
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // Cancel must not wait for a name lookup still running in its thread.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
    // curl greets, says EHLO, starts TLS and logs in, then hands the
    // connection over: everything after is said through curl_easy_send.
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &SmtpConnection::debugCallback);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
    // A reply without end ends the transfer at its line limit: curl reads a
    // reply for as long as it comes, and while the server writes faster than
    // curl reads (as under wine) the watchdog never gets its turn.
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &SmtpConnection::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_USE_SSL, attempt.useSslLevel());
    curl_easy_setopt(e, CURLOPT_SSLVERSION, attempt.sslVersionOption());
    const std::string ciphers = attempt.cipherList();
    if (!ciphers.empty() && tlsIsOpenSsl())
        curl_easy_setopt(e, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, attempt.verify ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, attempt.verify ? 2L : 0L);
    if (attempt.mode != TlsMode::Plain)
        curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
    if (!options.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    if (resolve)
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
    // Each check answers for itself: no TLS session of another attempt resumed.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (attempt.authenticate) {
        curl_easy_setopt(e, CURLOPT_USERNAME, attempt.username.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, attempt.password.c_str());
    }
    const TimeLimits& limits = options.limits;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.total.count()));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((limits.reply.count() + 999) / 1000));
}

SmtpConnection::~SmtpConnection()
{
    stopWatching();
}

void SmtpConnection::stopWatching()
{
    for (QSocketNotifier** n : {&readNotifier_, &writeNotifier_})
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
}

int SmtpConnection::debugCallback(CURL* easy, curl_infotype type, char* data, std::size_t size, void* p)
{
    auto* c = static_cast<SmtpConnection*>(p);
    const std::string_view text(data, size);
    switch (type) {
    case CURLINFO_HEADER_IN:
        c->transcript.serverLines(text);
        c->lastHeard = Clock::now();
        break;
    case CURLINFO_HEADER_OUT:
        // Schannel's version and cipher, once it has a session: the first
        // command after the handshake.
        if (c->transcript.tlsVersion.empty())
            takeSchannelSession(c->transcript, easy);
        c->transcript.clientLines(text);
        c->lastHeard = Clock::now();  // the wait for its answer starts
        break;
    case CURLINFO_TEXT:
        if (!c->transcript.connected && text.starts_with("Connected to "))
            c->lastHeard = Clock::now();
        c->transcript.info(text);
        break;
    case CURLINFO_SSL_DATA_IN:
    case CURLINFO_SSL_DATA_OUT:
        c->lastHeard = Clock::now();
        break;
    default:
        break;
    }
    return 0;
}

std::size_t SmtpConnection::headerCallback(char*, std::size_t size, std::size_t count, void* p)
{
    // Each line after the debug callback has kept it in the transcript.
    return static_cast<SmtpConnection*>(p)->transcript.tooLong.empty() ? size * count : 0;
}

void SmtpConnection::transferEnded(int code)
{
    transcript.curlCode = code;
    transcript.errorText = error_;
    long osCode = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osCode);
    transcript.osErrno = asErrno(osCode);
    transcript.certificate = certificateOf(easy_.get());
    // A handshake whose verification failed has sent no command since.
    if (transcript.tlsVersion.empty())
        takeSchannelSession(transcript, easy_.get());
}

curl_socket_t SmtpConnection::takeSocket()
{
    curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket_);
    return socket_;
}

void SmtpConnection::watchReads(QObject* owner, std::function<void()> onReadable)
{
    readNotifier_ = new QSocketNotifier(qintptr(socket_), QSocketNotifier::Read, owner);
    QObject::connect(readNotifier_, &QSocketNotifier::activated, owner, std::move(onReadable));
}

void SmtpConnection::receive()
{
    char buf[16384];
    while (!dialogue->finished()) {
        std::size_t n = 0;
        const CURLcode r = curl_easy_recv(easy_.get(), buf, sizeof buf, &n);
        if (r == CURLE_AGAIN)
            break;
        if (r != CURLE_OK || n == 0) {
            dialogue->ended(SessionDialogue::End::Closed);
            break;
        }
        lastHeard = Clock::now();
        out += dialogue->received(std::string_view(buf, n));
    }
}

void SmtpConnection::flush(QObject* owner, const std::function<void()>& onWritable)
{
    while (!out.empty()) {
        std::size_t n = 0;
        const CURLcode r = curl_easy_send(easy_.get(), out.data(), out.size(), &n);
        if (r == CURLE_AGAIN)
            break;
        if (r != CURLE_OK) {
            out.clear();
            dialogue->ended(SessionDialogue::End::Closed);
            return;
        }
        out.erase(0, n);
        lastHeard = Clock::now();
    }
    const bool blocked = !out.empty();
    if (blocked && !writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(qintptr(socket_), QSocketNotifier::Write, owner);
        QObject::connect(writeNotifier_, &QSocketNotifier::activated, owner, onWritable);
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(blocked);
}

SmtpConnection::Silence SmtpConnection::silence(Clock::time_point now, std::chrono::milliseconds reply)
{
    if (talking)
        return now - lastHeard > reply ? Silence::Stalled : Silence::None;
    curl_off_t connectUs = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONNECT_TIME_T, &connectUs);
    if (connectUs > 0 && !transcript.connected) {
        transcript.connected = true;
        lastHeard = now;
    }
    if (!transcript.tooLong.empty())
        return Silence::Flooding;  // not waited for to the end of its reply
    if (transcript.connected && now - lastHeard > reply)
        return Silence::Stalled;
    return Silence::None;
}

}  // namespace mail
