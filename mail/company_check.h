#pragma once
// A check of companies, as the window's and the command line's both run it:
// grouped by attempt, each company's outcome from its group's attempt, the
// password scrubbed from every text. No widgets.
#include "mail/check_plan.h"
#include "mail/check_run.h"
#include "mail/report.h"

#include <functional>
#include <memory>
#include <vector>

namespace mail {

// The table's rows before any outcome: company, description and server.
std::vector<ResultRow> pendingRows(const std::vector<Company>& companies);

// The whole check on the event loop of the calling thread, as the window's
// check and the command line both run it.
class CompanyCheck {
public:
    CompanyCheck(std::vector<Company> companies, CheckOptions options);
    ~CompanyCheck();

    void start();
    void cancel();
    bool finished() const { return finished_; }
    const std::vector<Company>& companies() const { return companies_; }
    // One row per company, in the order given; filled in as outcomes come.
    const std::vector<ResultRow>& rows() const { return rows_; }
    std::size_t groupCount() const { return groups_.size(); }
    std::size_t attemptCount() const { return attempts_; }
    // What a company's attempt said, once it has ended; none for settings not tried.
    const Transcript* transcript(std::size_t company) const;

    // One call per company as its outcome is known.
    std::function<void(const ResultRow& row)> onOutcome;
    // One call per group as its outcome is known (done of groupCount()).
    std::function<void(std::size_t done)> onProgress;
    std::function<void()> onFinished;

private:
    void done(std::size_t group, const AttemptResult& result);

    std::vector<Company> companies_;
    std::vector<CheckGroup> groups_;
    std::vector<std::size_t> groupOf_;  // per company
    std::vector<ResultRow> rows_;
    std::vector<std::shared_ptr<const Transcript>> transcripts_;  // per group
    std::unique_ptr<CheckRun> run_;
    std::size_t attempts_ = 0, done_ = 0;
    bool finished_ = false;
};

}  // namespace mail
