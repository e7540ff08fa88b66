#include "session_dialogue.h"

#include "mail/addresses.h"

#include <algorithm>

namespace mail {

namespace {

bool positive(const std::string& reply)
{
    return reply.size() >= 3 && reply[0] == '2';
}

int code(const std::string& reply)
{
    return replyParts(reply).code;
}

}  // namespace

std::string dotStuffed(std::string_view message)
{
    std::string out;
    out.reserve(message.size() + message.size() / 40 + 8);
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\n' && (i == 0 || message[i - 1] != '\r'))
            out += '\r';
        if (c == '\r' && (i + 1 >= message.size() || message[i + 1] != '\n')) {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

SessionDialogue::SessionDialogue(std::vector<Job> jobs, const Transcript& login, std::chrono::milliseconds replyBound)
    : jobs_(std::move(jobs)),
      outcomes_(jobs_.size()),
      closing_(std::make_shared<Transcript>()),
      offered_(login.ehloKeywords),
      replyBound_(replyBound)
{
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        transcripts_.push_back(std::make_shared<Transcript>());
        transcripts_.back()->replyBound = replyBound;
    }
    closing_->replyBound = replyBound;
}

Transcript& SessionDialogue::current()
{
    return job_ < jobs_.size() && step_ != Step::Quit ? *transcripts_[job_] : *closing_;
}

std::string SessionDialogue::start()
{
    job_ = 0;
    return begin();
}

std::string SessionDialogue::send(Step step, std::string command)
{
    step_ = step;
    current().clientLines(command);
    return command + "\r\n";
}

void SessionDialogue::finish(Outcome outcome)
{
    if (job_ < jobs_.size() && !decided_) {
        outcomes_[job_] = std::move(outcome);
        decided_ = true;
    }
}

std::string SessionDialogue::begin()
{
    while (job_ < jobs_.size()) {
        decided_ = false;
        rcpt_ = 0;
        const Job& j = jobs_[job_];
        if (j.kind == Job::Kind::Noop)
            return send(Step::Noop, "NOOP");
        // An address that is no ASCII needs the server's SMTPUTF8.
        bool ascii = isAscii(j.from);
        for (const auto& r : j.recipients)
            ascii = ascii && isAscii(r);
        const bool utf8 = std::find(offered_.begin(), offered_.end(), "SMTPUTF8") != offered_.end();
        if (j.recipients.empty()) {
            finish(failed("not tried: no recipient", Stage::Rcpt));
            ++job_;
            continue;
        }
        if (!ascii && !utf8) {
            finish(failed("not tried: an address is not ASCII and the server does not offer SMTPUTF8", Stage::Mail));
            ++job_;
            continue;
        }
        return send(Step::Mail, "MAIL FROM:<" + j.from + ">" + (ascii ? "" : " SMTPUTF8"));
    }
    return send(Step::Quit, "QUIT");
}

std::string SessionDialogue::nextJob()
{
    ++job_;
    return begin();
}

void SessionDialogue::skipRest(const Outcome& why)
{
    Outcome rest = why;
    rest.text = "not checked: " + why.text;
    rest.state = State::Failed;
    for (std::size_t i = job_ + (decided_ ? 1 : 0); i < jobs_.size(); ++i)
        outcomes_[i] = rest;
    if (job_ < jobs_.size() && !decided_)
        outcomes_[job_] = why;
    job_ = jobs_.size();
    decided_ = true;
}

std::string SessionDialogue::stopAll(const Outcome& why)
{
    skipRest(why);
    step_ = Step::Done;
    return {};
}

std::string SessionDialogue::received(std::string_view bytes)
{
    std::string out;
    buffer_.append(bytes);
    while (step_ != Step::Done) {
        const auto nl = buffer_.find('\n');
        if (nl == std::string::npos) {
            // No server of good faith sends such a line; it is not waited for.
            if (buffer_.size() <= Transcript::kLineBytes)
                break;
            current().serverLines(buffer_ + "\n");
            buffer_.clear();
        } else {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            current().serverLines(line);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            if (line.empty())
                continue;
            Transcript& t = current();
            if (t.tooLong.empty() && (line.size() < 4 || line[3] != '-'))
                out += reply(t.dialogue.back().text);
        }
        Transcript& t = current();
        if (!t.tooLong.empty()) {
            const std::string verb = t.lastCommand();
            stopAll(failed("reply too long to " + verb + " (" + t.tooLong + ")", stageOf(verb)));
            break;
        }
    }
    return out;
}

std::string SessionDialogue::reply(const std::string& line)
{
    const Job* j = job_ < jobs_.size() ? &jobs_[job_] : nullptr;
    const int c = code(line);
    if (step_ == Step::Quit) {
        step_ = Step::Done;
        return {};
    }
    const std::string verb = current().lastCommand();
    const Stage stage = stageOf(verb);
    // 421: the server closes the session; nothing more goes over it.
    if (c == 421)
        return stopAll(refusal("the server ended the session at " + verb, line, stage));
    auto refused = [&](const std::string& what) {
        if (c / 100 == 4 || c / 100 == 5)
            return refusal(what, line, stage);
        return failed("unexpected reply to " + verb + ": " + line, stage);
    };
    switch (step_) {
    case Step::Noop:
        finish(positive(line) ? passed() : refused("NOOP refused"));
        return nextJob();
    case Step::Mail:
        if (!positive(line)) {
            finish(refused("sender refused"));
            return nextJob();  // no transaction began
        }
        return send(Step::Rcpt, "RCPT TO:<" + j->recipients[0] + ">");
    case Step::Rcpt:
        if (!positive(line)) {
            finish(refused(j->recipients.size() > 1 && rcpt_ > 0 ? "recipient refused (" + j->recipients[rcpt_] + ")"
                                                                  : std::string("recipient refused")));
            return send(Step::Rset, "RSET");
        }
        if (++rcpt_ < j->recipients.size())
            return send(Step::Rcpt, "RCPT TO:<" + j->recipients[rcpt_] + ">");
        if (j->kind == Job::Kind::Envelope) {
            finish(passed());
            return send(Step::Rset, "RSET");
        }
        return send(Step::Data, "DATA");
    case Step::Rset:
        if (!positive(line)) {
            // A transaction the server would not end: the next company's would not start clean.
            skipRest(failed("the server refused RSET after the company before: " + line, Stage::None));
            return send(Step::Quit, "QUIT");
        }
        return nextJob();
    case Step::Data: {
        if (c != 354) {
            finish(refused("DATA refused"));
            return send(Step::Rset, "RSET");
        }
        step_ = Step::Message;
        const std::string body = dotStuffed(j->message);
        current().keep({false, "(the message: " + std::to_string(body.size()) + " bytes)", 0});
        return body;
    }
    case Step::Message:
        if (positive(line)) {
            finish(passed("accepted: " + line));
        } else {
            Outcome o = refused("refused after the message");
            o.stage = Stage::Data;
            finish(o);
        }
        return nextJob();
    case Step::Quit:
    case Step::Done:
        break;
    }
    return {};
}

void SessionDialogue::ended(End why)
{
    if (step_ == Step::Done)
        return;
    if (step_ == Step::Quit) {
        // No answer to QUIT: nothing is lost.
        step_ = Step::Done;
        return;
    }
    const std::string verb = current().lastCommand();
    Outcome o = why == End::TimedOut
                    ? failed("no answer to " + verb + " within " + boundText(replyBound_), stageOf(verb))
                    : failed("the server closed the connection after " + verb, stageOf(verb));
    o.temporary = why == End::TimedOut;
    stopAll(o);
}

std::vector<JobResult> SessionDialogue::results() const
{
    std::vector<JobResult> out;
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        out.push_back({outcomes_[i], transcripts_[i]});
    return out;
}

}  // namespace mail
