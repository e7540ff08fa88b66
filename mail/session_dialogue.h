#pragma once
// What a session says once curl has connected, started TLS and logged in:
// each company's part in turn (MAIL FROM, RCPT TO, then RSET, or a whole
// message), then QUIT. Where the server offers PIPELINING (RFC 2920) the
// parts of several companies go in one write and their replies are read in
// order, so a round trip serves many companies. Plain code: it is given the
// server's bytes and says what to send; the connection is the caller's.
#include "mail/outcome.h"

#include <chrono>
#include <deque>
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
    // Without `keepConversations` the jobs share one transcript: what each
    // said is not kept, only what bounds a reply.
    SessionDialogue(std::vector<Job> jobs, const Transcript& login, std::chrono::milliseconds replyBound,
                    bool keepConversations = true);

    // The first bytes to send.
    std::string start();
    // The server's bytes; returns what to send next (nothing while a reply
    // is awaited, and once finished).
    std::string received(std::string_view bytes);
    enum class End { Closed, TimedOut };
    // The connection ended, or a reply did not come within the bound.
    void ended(End why);

    // QUIT was answered, or the session ended otherwise.
    bool finished() const { return finished_; }
    // One per job, once finished (its transcript none without conversations).
    std::vector<JobResult> results() const;
    // The closing QUIT and its answer.
    std::shared_ptr<const Transcript> closing() const { return closing_; }

    // Commands in flight at most, when pipelining.
    static constexpr std::size_t kWindow = 96;

private:
    enum class Step { Mail, Rcpt, Rset, Noop, Data, Message, Quit };
    struct Command {
        Step step;
        std::size_t job;       // none for QUIT
        std::size_t rcpt = 0;  // which recipient, for RCPT
    };
    std::string fill();  // what may be sent now
    std::string send(const Command& command);
    void plan(std::size_t job);
    void reply(const std::string& line);
    void decide(std::size_t job, Outcome outcome);
    void skipRest(const Outcome& why);  // every job not decided: not checked
    Transcript& transcriptOf(const Command& command);
    std::string word(const Command& command) const;

    std::vector<Job> jobs_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> decided_;
    std::vector<std::shared_ptr<Transcript>> transcripts_;
    std::shared_ptr<Transcript> closing_;
    std::vector<std::string> offered_;
    std::chrono::milliseconds replyBound_;
    bool pipelining_ = false, keep_ = true;
    std::deque<Command> unsent_, expected_;
    std::size_t next_ = 0;      // the first job not planned yet
    bool barrier_ = false;      // a job that waits for its replies before anything follows
    bool abandoned_ = false;    // the rest is not checked; replies in flight are only read
    bool quitSent_ = false, finished_ = false;
    std::string buffer_;        // a line not complete yet
};

// The message as it goes after DATA: CRLF line ends, a dot doubled at a
// line's start, the closing ".".
std::string dotStuffed(std::string_view message);

}  // namespace mail
