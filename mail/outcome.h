#pragma once
// What one attempt showed, and the words the table and the log use for it.
#include "mail/check_plan.h"
#include "mail/known_replies.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// A server's certificate as curl describes it (CURLOPT_CERTINFO).
struct Certificate {
    std::string subject, issuer;
    std::string altNames;                 // "IP Address:127.0.0.1, DNS:localhost"
    std::optional<std::int64_t> expires;  // seconds since 1970, UTC
    bool known() const { return !subject.empty() || expires; }
    bool operator==(const Certificate&) const = default;
};
// From the first certificate's "Key:value" lines of curl's description.
Certificate certificateFrom(const std::vector<std::string>& lines);
// "Dec 15 05:32:05 2026 GMT" (OpenSSL's form) as seconds since 1970.
std::optional<std::int64_t> certificateTime(std::string_view text);
// Whole days until it expires, rounded up: 5 in 4 days and 23 hours; 0 or
// less once it has.
int daysLeft(std::int64_t expires, std::int64_t now);
// "2026-12-15".
std::string dateText(std::int64_t seconds);
// "expires 2026-12-15 (2 days left)", "expired 2026-12-10 (3 days ago)".
std::string expiryText(std::int64_t expires, std::int64_t now);
// The names the certificate is for: its DNS and IP names, else its CN.
std::vector<std::string> certificateNames(const Certificate& certificate);

// What a transfer left behind, gathered from curl's result and debug text.
// Lines the client sent are kept as their command word only: an AUTH line
// and the lines after a 334 carry credentials. What it keeps of the server's
// lines is bounded whatever the server sends: the last kKeptLines lines of
// the dialogue, each cut at kLineBytes.
struct Transcript {
    static constexpr std::size_t kKeptLines = 200;
    static constexpr std::size_t kLineBytes = 1000;

    struct Line {
        bool fromServer = true;
        std::string text;        // a server's line as received (cut); a client's command word
        std::size_t length = 0;  // the line's length as received
    };

    int curlCode = 0;          // CURLcode
    std::string errorText;     // curl's error buffer
    long osErrno = 0;          // the system's reason for a failed connect
    std::deque<Line> dialogue;          // in order, the last kKeptLines
    std::size_t droppedLines = 0;       // earlier lines no longer kept
    std::vector<std::string> commands;  // the client's command words, all of them
    std::string tlsVersion, cipher;     // "TLS 1.3", "TLS_AES_256_GCM_SHA384"
    std::vector<std::string> ehloKeywords;  // of the last EHLO reply: "STARTTLS", "AUTH", "SMTPUTF8", ...
    Certificate certificate;     // the server's, when a handshake got that far
    bool connected = false;    // TCP connection made
    bool stalled = false;      // ended by the reply bound
    bool cancelled = false;
    // A reply of more than kKeptLines lines or a line longer than kLineBytes:
    // no server of good faith sends one, and the attempt ends there.
    std::string tooLong;       // what was too long; empty: nothing
    std::string tooLongAfter;  // the command it answered; empty: the greeting
    std::chrono::milliseconds replyBound{10000};

    bool greeted() const { return serverLineCount_ > 0; }
    // The command that failed and the server's last line before it: curl
    // closes a failed dialogue with QUIT, which is never what failed.
    std::string lastCommand() const { return commandBeforeQuit_; }
    std::string lastReply() const { return replyBeforeQuit_; }
    // The command that preceded the last one (before a closing QUIT).
    std::string commandBefore() const { return previousCommand_; }
    bool sent(std::string_view command) const;
    // Whether the last EHLO reply offered an extension ("STARTTLS").
    bool offers(std::string_view keyword) const;

    // Debug text in: the server's lines and the TLS summary are kept, the
    // client's lines cut to their command word.
    void serverLines(std::string_view text);
    void clientLines(std::string_view text);
    void info(std::string_view text);
    // A line of the same connection's dialogue from another transfer (the closing QUIT).
    void keep(Line line);

private:
    void setTooLong(std::string what);
    std::size_t serverLineCount_ = 0;
    std::size_t replyLines_ = 0;  // lines of the reply being received
    bool quitSent_ = false, inEhlo_ = false;
    std::string commandBeforeQuit_, previousCommand_, replyBeforeQuit_;
};

// The row's state: OK, Warning (the mail goes, but something needs a look),
// Failed (it does not go, or the check could not tell).
enum class State { Ok, Warning, Failed };
std::string_view stateName(State state);  // "OK", "Warning", "Failed"

struct Outcome {
    State state = State::Failed;
    std::string text;  // "OK" or what failed
    Stage stage = Stage::None;
    std::string reply;  // the server's reply it names (its last line), if any
    std::string cause;  // the known reply's cause and what to do, if known
    bool temporary = false;  // a 4xx reply, a time-out or throttling: a later try may pass
    bool ok() const { return state != State::Failed; }
};
Outcome passed(std::string text = "OK");
Outcome failed(std::string text, Stage stage = Stage::None);
// "<what>: <reply>", or "<what>: <cause> (<reply>)" for a known reply; 4xx
// replies are temporary.
Outcome refusal(const std::string& what, const std::string& reply, Stage stage);

// "10 s", "2.5 s": a bound as outcomes name it.
std::string boundText(std::chrono::milliseconds bound);

// The stage of a client's command word (EHLO: ehlo, MAIL: mail, ...).
Stage stageOf(std::string_view command);

// What probes found after a failed handshake.
struct Probed {
    std::optional<std::vector<int>> offered;  // the TLS versions the server took
    std::optional<Certificate> certificate;   // its certificate, not verified
};

// The outcome of an attempt's connect phase (greeting, EHLO, TLS, AUTH) from
// its transcript. `now`: seconds since 1970, for a certificate's age.
Outcome classify(const Attempt& attempt, const Transcript& transcript, const Probed& probed = {},
                 std::int64_t now = 0);

// Whether a failed attempt's handshake was refused, so that probes per TLS
// version can tell what the server offers.
bool tlsRefused(const Attempt& attempt, const Transcript& transcript);
// Whether it failed on the server's certificate, so that a probe without
// verification can tell what the certificate says.
bool certificateRefused(const Attempt& attempt, const Transcript& transcript);

// The warning of settings whose password would travel unencrypted: the
// attempt withheld it.
Outcome cleartextOutcome(const Transcript& transcript);

// A company's outcome: its plan's problem, note and obsolete SSL type around
// what its group's attempt showed.
Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt);

// An outcome that passed, with warnings after it ("OK; the certificate
// expires ..."): Warning when there are any.
Outcome withWarnings(Outcome outcome, const std::vector<std::string>& warnings);

// The text with every occurrence of the password (and of its AUTH forms)
// replaced by "*****".
std::string withoutPassword(std::string text, std::string_view username, std::string_view password);

}  // namespace mail
