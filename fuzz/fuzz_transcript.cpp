// A connect phase as curl reports it (the server's lines, the client's, its
// own notes) and the outcome read from it: any server's words end as a
// bounded transcript, an outcome, and a view with no raw byte and no password.
#include "fuzz_input.h"
#include "mail/known_replies.h"
#include "mail/outcome.h"
#include "mail/report.h"
#include "visible.h"

#include <curl/curl.h>

#include <algorithm>

namespace {

constexpr const char* kUser = "alice@example.test";
constexpr const char* kPassword = "s3cret-Pw";

// The results a transfer's connect phase ends with.
constexpr int kCodes[] = {CURLE_OK,
                          CURLE_COULDNT_RESOLVE_HOST,
                          CURLE_COULDNT_CONNECT,
                          CURLE_OPERATION_TIMEDOUT,
                          CURLE_SSL_CONNECT_ERROR,
                          CURLE_PEER_FAILED_VERIFICATION,
                          CURLE_GOT_NOTHING,
                          CURLE_SEND_ERROR,
                          CURLE_RECV_ERROR,
                          CURLE_SSL_CERTPROBLEM,
                          CURLE_SSL_CIPHER,
                          CURLE_SSL_CACERT_BADFILE,
                          CURLE_USE_SSL_FAILED,
                          CURLE_LOGIN_DENIED,
                          CURLE_WEIRD_SERVER_REPLY,
                          CURLE_ABORTED_BY_CALLBACK};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t a = in.byte(), b = in.byte();
    mail::Attempt attempt;
    attempt.host = "mail.example.test";
    attempt.port = 587;
    attempt.mode = mail::TlsMode(a % 4);
    attempt.exactMinor = int((a >> 2) % 5) - 1;
    attempt.verify = a & 0x10;
    attempt.authenticate = a & 0x20;
    attempt.withheldPassword = a & 0x40;
    if (attempt.authenticate)
        attempt.username = kUser, attempt.password = kPassword;

    mail::Transcript t;
    t.curlCode = kCodes[b % std::size(kCodes)];
    t.connected = b & 0x10;
    t.stalled = b & 0x20;
    t.cancelled = b & 0x40;
    t.osErrno = b & 0x80 ? 111 : 0;
    t.errorText = in.text();
    // Then what curl's debug callback is given, each piece marked by its first byte.
    for (const std::string& piece : in.texts()) {
        if (piece.empty())
            continue;
        const std::string_view text = std::string_view(piece).substr(1);
        switch (piece.front() % 3) {
        case 0: t.serverLines(text); break;
        case 1: t.clientLines(text); break;
        default: t.info(text); break;
        }
    }
    FUZZ_CHECK(t.dialogue.size() <= mail::Transcript::kKeptLines);
    for (const auto& line : t.dialogue)
        FUZZ_CHECK(line.text.size() <= mail::Transcript::kLineBytes);

    mail::Probed probed;
    if (a & 0x80)
        probed.offered = std::vector<int>{1, 2};
    const mail::Outcome o = mail::classify(attempt, t, probed, 1797120000);
    (void)mail::tlsRefused(attempt, t);
    (void)mail::certificateRefused(attempt, t);
    (void)mail::cleartextOutcome(t);
    (void)mail::replyParts(t.lastReply());
    (void)mail::knownCause(t.lastReply(), o.stage);
    (void)mail::throttled(t.lastReply());

    mail::ResultRow row;
    row.entity = 1;
    row.done = true;
    row.state = o.state;
    // As the check's rows take them: a server that echoes the password does not show it.
    row.outcome = mail::withoutPassword(o.text, kUser, kPassword);
    row.reply = mail::withoutPassword(o.reply, kUser, kPassword);
    row.cause = o.cause;
    row.stage = o.stage;
    row.tls = t.tlsVersion;
    row.cipher = t.cipher;
    row.certificate = t.certificate;
    row.checkedAt = 1797120000;
    const std::vector<std::string> cells = mail::reportCells(row);
    for (const std::string& cell : cells)
        FUZZ_CHECK(fuzz::visibleOnly(cell));
    FUZZ_CHECK(cells[mail::ColOutcome].find(kPassword) == std::string::npos);
    // The conversation's view: visible lines, the password never in it.
    const std::string view = mail::dialogueText(row, {&t}, kUser, kPassword);
    FUZZ_CHECK(fuzz::visibleOnly(view, "\n"));
    // (Its TLS and certificate lines are the fuzzer's own, not the server's words.)
    for (std::size_t at = 0; at < view.size();) {
        const std::size_t end = std::min(view.find('\n', at), view.size());
        const std::string_view line(view.data() + at, end - at);
        if (line.starts_with("S: ") || line.starts_with("C: ") || line.starts_with("Outcome: "))
            FUZZ_CHECK(line.find(kPassword) == std::string_view::npos);
        at = end + 1;
    }
    return 0;
}
