// A server's replies after the login, as they come off the wire: single and
// multi-line replies, pipelined or not, cut anywhere. Whatever it sends, the
// session ends with one outcome per company and bounded transcripts.
#include "fuzz_input.h"
#include "mail/known_replies.h"
#include "mail/session_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    mail::Transcript login;
    if (choice & 1)
        login.ehloKeywords = {"PIPELINING", "8BITMIME", "SMTPUTF8"};
    std::vector<mail::Job> jobs;
    const int count = 1 + (choice >> 1) % 4;
    for (int k = 0; k < count; ++k) {
        mail::Job job;
        job.kind = mail::Job::Kind((choice >> (3 + k)) % 3);
        if (job.kind != mail::Job::Kind::Noop) {
            job.from = "from" + std::to_string(k) + "@example.test";
            job.recipients = {"to@example.test"};
            if (k % 2)
                job.recipients.push_back("cc@example.test");
        }
        if (job.kind == mail::Job::Kind::Message)
            job.message = "Subject: test\r\n\r\n.line\r\n";
        jobs.push_back(std::move(job));
    }
    mail::SessionDialogue session(jobs, login, std::chrono::milliseconds(1000), choice & 0x80);
    std::string sent = session.start();
    // The server's bytes in the pieces they arrive in.
    for (const std::string& piece : in.texts()) {
        if (session.finished())
            break;
        sent += session.received(piece);
        (void)mail::replyParts(piece);
        (void)mail::knownCause(piece, mail::Stage::Rcpt);
        (void)mail::throttled(piece);
    }
    if (!session.finished())
        session.ended(choice & 0x40 ? mail::SessionDialogue::End::TimedOut : mail::SessionDialogue::End::Closed);
    FUZZ_CHECK(session.finished());
    const auto results = session.results();
    FUZZ_CHECK(results.size() == jobs.size());
    for (const auto& r : results) {
        FUZZ_CHECK(!r.outcome.text.empty());
        if (r.transcript) {
            FUZZ_CHECK(r.transcript->dialogue.size() <= mail::Transcript::kKeptLines);
            for (const auto& line : r.transcript->dialogue)
                FUZZ_CHECK(line.text.size() <= mail::Transcript::kLineBytes);
        }
    }
    // What was sent is whole commands only.
    FUZZ_CHECK(sent.empty() || sent.ends_with("\r\n"));
    return 0;
}
