/*
 * Runs the SMTP exchange that follows the login, as a state machine the caller feeds with the
 * server's bytes. fill() moves planned commands from unsent_ into the output and onto expected_.
 * Each complete reply pops the front of expected_ in reply(), which decides that job's outcome and
 * may queue follow-ups (DATA, the message, RSET) back onto unsent_. plan() plans one job at a
 * time, and barrier_ makes fill() wait for every reply in flight before planning past a NOOP or
 * message job. Anything that ends the session early marks every undecided job failed through
 * skipRest and sets finished_.
 */
#include "session_dialogue.h"

#include "mail/addresses.h"

#include <algorithm>

namespace mail {

namespace {

// A reply counts as positive only if it has at least three characters and starts with '2'; an
// empty or cut-off line never passes.
bool positive(const std::string& reply)
{
    return reply.size() >= 3 && reply[0] == '2';
}

// With no recipients only the sender is checked. The result decides whether MAIL FROM carries
// SMTPUTF8, and whether plan() tries the job at all.
bool asciiAddresses(const Job& j)
{
    return isAscii(j.from)
           && std::all_of(j.recipients.begin(), j.recipients.end(), [](const std::string& r) { return isAscii(r); });
}

}  // namespace

// Walks the message once, turning every line end into CRLF and doubling a leading dot; lineStart
// is true at the start and after each emitted line end.
std::string dotStuffed(std::string_view message)
{
    std::string out;
    // Leaves room for the occasional added CR or dot; the string still grows past this if it has
    // to.
    out.reserve(message.size() + message.size() / 40 + 8);
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A bare LF gets a CR written before it, so "a\nb" goes out as "a\r\nb".
        if (c == '\n' && (i == 0 || message[i - 1] != '\r'))
            out += '\r';
        // A lone CR (last byte, or not followed by LF) is replaced by CRLF and not copied itself:
        // "a\rb" becomes "a\r\nb".
        if (c == '\r' && (i + 1 >= message.size() || message[i + 1] != '\n')) {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // ".x" at a line's start goes out as "..x", so the server cannot read it as the closing
        // dot.
        if (lineStart && c == '.')
            out += '.';
        out += c;
        // Only LF ends a line: in CRLF, the CR leaves lineStart false until the LF is copied.
        lineStart = c == '\n';
    }
    // A message without a final line end gets one, so the closing dot stands alone; an empty
    // message gives just ".\r\n".
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

// offered_ keeps the EHLO keywords for plan(), and pipelining_ follows the login's PIPELINING
// offer; outcomes_ and decided_ hold one slot per job, indexed like jobs_.
SessionDialogue::SessionDialogue(std::vector<Job> jobs, const Transcript& login, std::chrono::milliseconds replyBound,
                                 bool keepConversations)
    : jobs_(std::move(jobs)),
      outcomes_(jobs_.size()),
      decided_(jobs_.size(), false),
      closing_(std::make_shared<Transcript>()),
      offered_(login.ehloKeywords),
      replyBound_(replyBound),
      pipelining_(login.offers("PIPELINING"))
{
    closing_->replyBound = replyBound;
    // With conversations kept there is one transcript per job, indexed by job; otherwise
    // transcripts_ stays empty and transcriptOf never indexes it.
    if (keepConversations)
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            transcripts_.push_back(std::make_shared<Transcript>());
            transcripts_.back()->replyBound = replyBound;
        }
    keep_ = keepConversations;
}

Transcript& SessionDialogue::transcriptOf(const Command& c)
{
    // QUIT always goes to the shared closing transcript, and so does every command when
    // conversations are not kept.
    return c.step == Step::Quit || !keep_ ? *closing_ : *transcripts_[c.job];
}

// Used for error texts and, through stageOf, for the stage; send() also writes it as the whole
// line for RSET, NOOP, DATA and QUIT.
std::string SessionDialogue::word(const Command& c) const
{
    switch (c.step) {
    case Step::Mail:
        return "MAIL";
    case Step::Rcpt:
        return "RCPT";
    case Step::Rset:
        return "RSET";
    case Step::Noop:
        return "NOOP";
    case Step::Data:
        return "DATA";
    case Step::Message:
        return "the message";
    case Step::Quit:
        break;
    }
    return "QUIT";
}

// The first outcome for a job wins; later calls for it, and indexes past the end, are ignored.
// This lets skipRest fill only open jobs and keeps a refusal that later replies would otherwise
// overwrite.
void SessionDialogue::decide(std::size_t job, Outcome outcome)
{
    if (job < jobs_.size() && !decided_[job]) {
        outcomes_[job] = std::move(outcome);
        decided_[job] = true;
    }
}

// Prefixes the cause with "not checked: ", drops all unsent commands and moves next_ past the last
// job, so fill() plans nothing more.
void SessionDialogue::skipRest(const Outcome& why)
{
    Outcome rest = why;
    rest.text = "not checked: " + why.text;
    rest.state = State::Failed;
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        decide(i, rest);
    unsent_.clear();
    next_ = jobs_.size();
}

std::string SessionDialogue::start()
{
    return fill();
}

// Each command sent is appended to expected_, so replies are matched to commands strictly in
// order.
std::string SessionDialogue::send(const Command& c)
{
    std::string text;
    switch (c.step) {
    case Step::Mail: {
        const Job& j = jobs_[c.job];
        // SMTPUTF8 is added only when some address is not ASCII; plan() has already refused such a
        // job when the server did not offer it.
        text = "MAIL FROM:<" + j.from + ">" + (asciiAddresses(j) ? "" : " SMTPUTF8");
        break;
    }
    case Step::Rcpt:
        text = "RCPT TO:<" + jobs_[c.job].recipients[c.rcpt] + ">";
        break;
    case Step::Message: {
        // Not a command: the message itself, after DATA's 354.
        text = dotStuffed(jobs_[c.job].message);
        // Only the size of the dot-stuffed body is logged; the text already ends in CRLF, so
        // nothing is appended.
        transcriptOf(c).keep({false, "(the message: " + std::to_string(text.size()) + " bytes)", 0});
        expected_.push_back(c);
        return text;
    }
    default:
        text = word(c);
        break;
    }
    transcriptOf(c).clientLines(text);
    expected_.push_back(c);
    // Once QUIT is out, fill() returns nothing more.
    quitSent_ = quitSent_ || c.step == Step::Quit;
    return text + "\r\n";
}

void SessionDialogue::plan(std::size_t job)
{
    const Job& j = jobs_[job];
    // A NOOP sets barrier_, so nothing is planned after it until its reply is read.
    if (j.kind == Job::Kind::Noop) {
        unsent_.push_back({Step::Noop, job});
        barrier_ = true;  // NOOP ends a group
        return;
    }
    if (j.recipients.empty()) {
        decide(job, failed("not tried: no recipient", Stage::Rcpt));
        return;
    }
    // An address that is no ASCII needs the server's SMTPUTF8.
    if (!asciiAddresses(j) && std::find(offered_.begin(), offered_.end(), "SMTPUTF8") == offered_.end()) {
        decide(job, failed("not tried: an address is not ASCII and the server does not offer SMTPUTF8", Stage::Mail));
        return;
    }
    unsent_.push_back({Step::Mail, job});
    for (std::size_t r = 0; r < j.recipients.size(); ++r)
        unsent_.push_back({Step::Rcpt, job, r});
    // An envelope job ends with its own RSET and can share a write with the next job; a message
    // job's next step depends on its RCPT replies.
    if (j.kind == Job::Kind::Envelope)
        unsent_.push_back({Step::Rset, job});
    else
        barrier_ = true;  // DATA, or RSET, once its recipients are answered
}

// Each pass either sends, waits or plans one job; the loop ends at the first reason to wait.
std::string SessionDialogue::fill()
{
    std::string out;
    if (finished_ || quitSent_)
        return out;
    while (true) {
        if (!unsent_.empty()) {
            // One command at a time, or the whole group where the server pipelines.
            if (!pipelining_ && !expected_.empty())
                break;
            // Without pipelining one command goes out and the loop stops until its reply; with
            // pipelining all of unsent_ goes in this write.
            do {
                out += send(unsent_.front());
                unsent_.pop_front();
            } while (pipelining_ && !unsent_.empty());
            if (!pipelining_)
                break;
            continue;
        }
        // A barrier holds until every reply in flight has been read, then clears.
        if (barrier_) {
            if (!expected_.empty())
                break;
            barrier_ = false;
        }
        // After a refused RSET only QUIT is left, sent once the replies in flight have drained.
        if (abandoned_) {
            if (expected_.empty())
                out += send({Step::Quit, 0});
            break;
        }
        if (next_ < jobs_.size()) {
            // A job is planned only when nothing is in flight, or, when pipelining, when it is an
            // envelope job and fewer than kWindow replies are awaited: with 96 outstanding,
            // planning waits for a reply.
            if (!expected_.empty()
                && (!pipelining_ || expected_.size() >= kWindow || jobs_[next_].kind != Job::Kind::Envelope))
                break;
            plan(next_++);
            continue;
        }
        // Every part sent: QUIT, after them in the same group when only envelopes are answered.
        const bool onlyEnvelopes = std::all_of(expected_.begin(), expected_.end(), [&](const Command& c) {
            return (c.step == Step::Mail || c.step == Step::Rcpt || c.step == Step::Rset)
                   && jobs_[c.job].kind == Job::Kind::Envelope;
        });
        if (expected_.empty() || (pipelining_ && onlyEnvelopes))
            out += send({Step::Quit, 0});
        break;
    }
    return out;
}

// Each pass takes one line from buffer_ and logs it in the transcript of the command at the front
// of expected_ (the closing one when none waits).
std::string SessionDialogue::received(std::string_view bytes)
{
    buffer_.append(bytes);
    while (!finished_) {
        const Command front = expected_.empty() ? Command{Step::Quit, 0} : expected_.front();
        Transcript& t = transcriptOf(front);
        const auto nl = buffer_.find('\n');
        // Bytes without a newline wait for more unless they already exceed Transcript::kLineBytes;
        // then they are logged as one line and matched to no reply.
        if (nl == std::string::npos) {
            // No server of good faith sends such a line; it is not waited for.
            if (buffer_.size() <= Transcript::kLineBytes)
                break;
            t.serverLines(buffer_ + "\n");
            buffer_.clear();
        } else {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            t.serverLines(line);
            // Trailing CR and LF are stripped; a blank line is logged but neither ends nor
            // continues a reply.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            if (line.empty())
                continue;
            // Only a final line completes a reply: "250-PIPELINING" continues, while "250 OK" and
            // a bare "250" end it. reply() gets the last logged line, not the stripped copy.
            if (t.tooLong.empty() && (line.size() < 4 || line[3] != '-'))
                reply(t.dialogue.back().text);
        }
        // Once the transcript records a line as too long, the session ends: the awaited job fails
        // and every other open job is not checked.
        if (!t.tooLong.empty() && !finished_) {
            const Outcome o = failed("reply too long to " + word(front) + " (" + t.tooLong + ")", stageOf(word(front)));
            if (front.step != Step::Quit)
                decide(front.job, o);
            skipRest(o);
            finished_ = true;
        }
    }
    // Always ends in fill(), which returns nothing once finished_ or quitSent_ is set.
    return fill();
}

// Acts on one complete reply, for the oldest command still awaiting one.
void SessionDialogue::reply(const std::string& line)
{
    if (expected_.empty())
        return;  // more than was asked for: shown, not acted on
    const Command c = expected_.front();
    expected_.pop_front();
    // Any answer to QUIT ends the session, whatever its code.
    if (c.step == Step::Quit) {
        finished_ = true;
        return;
    }
    const int code = replyParts(line).code;
    const std::string verb = word(c);
    // The message body has no verb of its own, so its reply is placed at the DATA stage.
    const Stage stage = c.step == Step::Message ? Stage::Data : stageOf(verb);
    // 421: the server closes the session; nothing more goes over it.
    if (code == 421) {
        const Outcome o = refusal("the server ended the session at " + verb, line, stage);
        decide(c.job, o);
        skipRest(o);
        // Replies still buffered are then logged but not acted on.
        expected_.clear();
        finished_ = true;
        return;
    }
    if (abandoned_)
        return;  // in flight before the session went wrong: read, not acted on
    const Job& j = jobs_[c.job];
    // 4xx and 5xx replies are refusals; any other code that is not 2xx is reported as unexpected.
    // For example, 452 gives a refusal, while 354 to MAIL gives "unexpected reply to MAIL".
    auto refused = [&](const std::string& what) {
        if (code / 100 == 4 || code / 100 == 5)
            return refusal(what, line, stage);
        return failed("unexpected reply to " + verb + ": " + line, stage);
    };
    // Not piped: what would only follow a refusal is not sent.
    auto dropUnsent = [&] {
        // Removes only this job's commands still waiting in unsent_; other jobs' commands stay
        // queued.
        unsent_.erase(std::remove_if(unsent_.begin(), unsent_.end(), [&](const Command& u) { return u.job == c.job; }),
                      unsent_.end());
    };
    switch (c.step) {
    case Step::Noop:
        decide(c.job, positive(line) ? passed() : refused("NOOP refused"));
        break;
    // A refused MAIL decides the job. An accepted one decides nothing; the RCPT replies do.
    case Step::Mail:
        if (!positive(line)) {
            decide(c.job, refused("sender refused"));
            dropUnsent();  // no transaction began
        }
        break;
    case Step::Rcpt: {
        // With pipelining, RCPTs go out even after MAIL was refused, so their replies must not
        // start DATA or RSET for that job.
        const bool mailRefused = decided_[c.job] && outcomes_[c.job].stage == Stage::Mail;
        if (!positive(line) && !decided_[c.job]) {
            // A refused recipient is named only if it is not the first: with two recipients, a
            // refused second gives "recipient refused (address)", and a refused first gives the
            // plain text.
            decide(c.job, refused(j.recipients.size() > 1 && c.rcpt > 0
                                      ? "recipient refused (" + j.recipients[c.rcpt] + ")"
                                      : std::string("recipient refused")));
            // Without pipelining the job's remaining RCPTs are dropped and an RSET ends the
            // transaction. With pipelining they were already sent, and the RSET waits for the last
            // recipient's reply.
            if (!pipelining_) {
                dropUnsent();
                unsent_.push_back({Step::Rset, c.job});
            }
        }
        // At the last recipient of a message job: DATA if nothing refused, otherwise, with
        // pipelining, the RSET held back above.
        if (j.kind == Job::Kind::Message && c.rcpt + 1 == j.recipients.size() && !mailRefused) {
            // Every recipient answered: the message only when all were taken.
            if (decided_[c.job]) {
                if (pipelining_)
                    unsent_.push_back({Step::Rset, c.job});
            } else {
                unsent_.push_back({Step::Data, c.job});
            }
        }
        break;
    }
    case Step::Rset:
        // The job itself passes; every other open job is not checked, and abandoned_ makes fill()
        // send only QUIT once replies drain.
        if (!positive(line)) {
            // A transaction the server would not end: the next company's would not start clean.
            decide(c.job, passed());
            skipRest(failed("the server refused RSET after the company before: " + line));
            abandoned_ = true;
            break;
        }
        // For an envelope job, RSET's reply is its last, so success decides it passed; a message
        // job's RSET follows an outcome already decided.
        if (j.kind == Job::Kind::Envelope)
            decide(c.job, passed());
        break;
    case Step::Data:
        // 354 queues the dot-stuffed message. Any other code fails the job, and an RSET closes the
        // transaction.
        if (code == 354) {
            unsent_.push_back({Step::Message, c.job});
        } else {
            decide(c.job, refused("DATA refused"));
            unsent_.push_back({Step::Rset, c.job});
        }
        break;
    case Step::Message:
        // The reply after the closing dot decides the message; an accepted reply's text is kept in
        // the outcome.
        decide(c.job, positive(line) ? passed("accepted: " + line) : refused("refused after the message"));
        break;
    case Step::Quit:
        break;
    }
}

// The failure is placed on the command at the front of expected_, which is QUIT when nothing is
// awaited.
void SessionDialogue::ended(End why)
{
    if (finished_)
        return;
    const bool allDecided = std::all_of(decided_.begin(), decided_.end(), [](bool d) { return d; });
    // A close after QUIT, with every job already decided, writes no outcome at all.
    if (quitSent_ && allDecided) {
        // No answer to QUIT: nothing is lost.
        finished_ = true;
        return;
    }
    const Command c = expected_.empty() ? Command{Step::Quit, 0} : expected_.front();
    const std::string verb = word(c);
    const Stage stage = c.step == Step::Message ? Stage::Data : stageOf(verb);
    Outcome o = why == End::TimedOut ? failed("no answer to " + verb + " within " + boundText(replyBound_), stage)
                                     : failed("the server closed the connection after " + verb, stage);
    // Only a timeout is marked temporary; a closed connection is not.
    o.temporary = why == End::TimedOut;
    // When QUIT or nothing was awaited, no single job is blamed, but skipRest still fails every
    // open job.
    if (c.step != Step::Quit)
        decide(c.job, o);
    skipRest(o);
    finished_ = true;
}

// One result per job, in job order; a job never decided keeps its default Outcome.
std::vector<JobResult> SessionDialogue::results() const
{
    std::vector<JobResult> out;
    out.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        out.push_back({outcomes_[i], keep_ ? transcripts_[i] : nullptr});
    return out;
}

}  // namespace mail
