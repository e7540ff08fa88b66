#pragma once
// A check of companies, as the window's and the command line's both run it:
// companies whose settings make the same attempt share one session (one
// login), each company's sender and recipient tried in it; or, on request,
// a real test message per company. Each company's outcome, its warnings, the
// password scrubbed from every text. No widgets.
#include "mail/check_plan.h"
#include "mail/session_scheduler.h"
#include "mail/delivery.h"
#include "mail/report.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mail {

// The table's rows before any outcome: company, description and server.
std::vector<ResultRow> pendingRows(const std::vector<Company>& companies);

// A real test message to `to` per company instead of the envelope alone.
struct SendRequest {
    std::string to;
    bool alsoBcc = false;  // a copy to the company's BCC address too
};

// What a company gives its session: its part (a job), or the outcome it has
// without one; and what its values are warned of.
struct CompanyPart {
    std::optional<Job> job;
    std::optional<Outcome> outcome;  // not tried or not sent, and why
    std::string refused;             // a value never put on the wire: the row fails with it
    std::vector<std::string> warnings;
};
// `recipient`: the envelope's RCPT TO; empty: the company's own From.
// `now`: seconds since 1970, the test message's time.
CompanyPart companyPart(const Company& company, const std::string& recipient, const std::optional<SendRequest>& send,
                        std::int64_t now);

// Warnings of a session that passed: a certificate that expires within 21
// days, a password login to Microsoft 365.
std::vector<std::string> sessionWarnings(const Company& company, const Certificate& certificate, std::int64_t now);

// Why a value given for the envelope or a test message (a recipient, a test
// address) cannot be used; empty when it can.
std::string addressProblem(const std::string& what, const std::string& value);

// The parts of a company's conversation: the login, its own commands, QUIT.
struct Conversation {
    std::shared_ptr<const Transcript> login, own, closing;
    bool empty() const { return !login && !own && !closing; }
};

// The whole check on the event loop of the calling thread, as the window's
// check and the command line both run it.
class CompanyCheck {
public:
    CompanyCheck(std::vector<Company> companies, CheckOptions options, std::optional<SendRequest> send = {});
    ~CompanyCheck();

    // Before start(): also whether each company's mail will pass SPF and
    // DMARC at the receiver, its DNS through `dns`, beside the sessions.
    void checkDelivery(DnsOptions dns, std::vector<SendingService> services = knownSendingServices());
    // The delivery check, when there is one.
    const DeliveryCheck* delivery() const { return delivery_.get(); }

    void start();
    void cancel();
    // The sessions and the delivery check both ended.
    bool finished() const { return finished_; }
    bool sending() const { return send_.has_value(); }
    const std::vector<Company>& companies() const { return companies_; }
    const CheckOptions& options() const { return options_; }
    // One row per company, in the order given; filled in as outcomes come.
    const std::vector<ResultRow>& rows() const { return rows_; }
    std::size_t groupCount() const { return groups_.size(); }
    std::size_t attemptCount() const { return sessionCount_; }
    // The test messages it sends (none for a check of the envelope).
    std::size_t messageCount() const { return messages_; }
    // What a company's session said, once it has ended; empty for settings not tried.
    Conversation conversation(std::size_t company) const;
    const SmtpSessionScheduler& scheduler() const { return *scheduler_; }

    // One call per company as its outcome is known.
    std::function<void(const ResultRow& row)> onOutcome;
    // One call per group as its outcome is known (done of groupCount()).
    std::function<void(std::size_t done)> onProgress;
    // One call per company as its delivery verdict is known.
    std::function<void(const ResultRow& row)> onDelivery;
    std::function<void()> onFinished;

private:
    void ended();
    void done(std::size_t group, const SmtpSessionResult* result);

    std::vector<Company> companies_;
    CheckOptions options_;
    std::optional<SendRequest> send_;
    std::vector<CompanyPart> parts_;
    std::vector<CheckGroup> groups_;
    static constexpr std::size_t kNoJob = std::size_t(-1);
    std::vector<std::size_t> groupOf_, jobOf_;  // per company; jobOf_: its job in its group's session
    std::vector<std::ptrdiff_t> sessionOf_;     // per group: its session, or -1 for none
    std::vector<ResultRow> rows_;
    std::vector<Conversation> conversations_;  // per company
    std::unique_ptr<SmtpSessionScheduler> scheduler_;
    std::unique_ptr<DeliveryCheck> delivery_;
    std::size_t sessionCount_ = 0, messages_ = 0, done_ = 0;
    bool finished_ = false, sessionsEnded_ = false;
};

}  // namespace mail
