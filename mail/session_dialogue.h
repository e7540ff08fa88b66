#pragma once
// What a session says once curl has connected, started TLS and logged in:
// each company's part in turn (MAIL FROM, RCPT TO, then RSET, or a whole
// message), then QUIT. Plain code: it is given the server's bytes and says
// what to send; the connection is the caller's.
#include "mail/outcome.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// One company's part of a session.
struct Job {
    enum class Kind {
        Envelope,  // MAIL FROM, RCPT TO, RSET: would the server take it? No message.
        Noop,      // no sender to try: NOOP, as a check without one always did
        Message,   // MAIL FROM, RCPT TO, DATA and the message: a real test message
    };
    Kind kind = Kind::Envelope;
    std::string from;                     // addresses only, checked: no control character
    std::vector<std::string> recipients;
    std::string message;                  // headers and body, CRLF line ends, not dot-stuffed
};

struct JobResult {
    Outcome outcome;
    std::shared_ptr<const Transcript> transcript;  // its commands and the replies
};

class SessionDialogue {
public:
    // `login`: the transcript of curl's part, for the extensions EHLO offered.
    SessionDialogue(std::vector<Job> jobs, const Transcript& login, std::chrono::milliseconds replyBound);

    // The first bytes to send.
    std::string start();
    // The server's bytes; returns what to send next (nothing while a reply
    // is incomplete, and once finished).
    std::string received(std::string_view bytes);
    enum class End { Closed, TimedOut };
    // The connection ended, or a reply did not come within the bound.
    void ended(End why);

    // QUIT was answered, or the session ended otherwise.
    bool finished() const { return step_ == Step::Done; }
    // One per job, once finished.
    std::vector<JobResult> results() const;
    // The closing QUIT and its answer.
    std::shared_ptr<const Transcript> closing() const { return closing_; }

private:
    enum class Step { Mail, Rcpt, Rset, Noop, Data, Message, Quit, Done };
    std::string begin();     // the current job's first command, or QUIT
    std::string send(Step step, std::string command);
    std::string reply(const std::string& line);
    std::string nextJob();
    void skipRest(const Outcome& why);        // the rest not checked
    std::string stopAll(const Outcome& why);  // and nothing more said
    Transcript& current();
    void finish(Outcome outcome);

    std::vector<Job> jobs_;
    std::vector<Outcome> outcomes_;
    std::vector<std::shared_ptr<Transcript>> transcripts_;
    std::shared_ptr<Transcript> closing_;
    std::vector<std::string> offered_;
    std::chrono::milliseconds replyBound_;
    std::size_t job_ = 0, rcpt_ = 0;
    bool decided_ = false;  // the current job's outcome is known
    Step step_ = Step::Mail;
    std::string buffer_;    // a line not complete yet
};

// The message as it goes after DATA: CRLF line ends, a dot doubled at a
// line's start, the closing ".".
std::string dotStuffed(std::string_view message);

}  // namespace mail
