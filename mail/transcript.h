#pragma once
// What one connection said, gathered from curl's debug text and the talk
// after the login: bounded, the client's credentials never kept.
#include "mail/certificate.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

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
    long osErrno = 0;          // the system's reason for a failed connect, as an errno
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

}  // namespace mail
