#pragma once
// A check of companies, as the window's and the command line's both run it:
// grouped by attempt, each company's outcome from its group's attempt, the
// password scrubbed from every text. No widgets.
#include "mail/check_plan.h"
#include "mail/check_run.h"
#include "mail/report.h"
#include "settings/working_table.h"

#include <functional>
#include <memory>
#include <vector>

namespace mail {

// A row of the toggle store's reading as the check takes it.
Company companyOf(const settings::SmtpStuffRow& row);

// The table's rows before any outcome: company, description and server.
std::vector<ResultRow> pendingRows(const std::vector<Company>& companies);

// The attempts of the groups that can be tried, and the group of each.
struct GroupAttempts {
    std::vector<Attempt> attempts;
    std::vector<std::size_t> group;
};
GroupAttempts groupAttempts(const std::vector<CheckGroup>& groups);

// Every company of the group takes its outcome from the group's result
// (ignored for a group not tried) into its row; `each` is told of each row.
void recordOutcome(const std::vector<Company>& companies, const CheckGroup& group, const AttemptResult& result,
                   std::vector<ResultRow>& rows, const std::function<void(const ResultRow&)>& each = {});

// The whole check on the event loop of the calling thread.
class CompanyCheck {
public:
    CompanyCheck(std::vector<Company> companies, CheckOptions options);
    ~CompanyCheck();

    void start();
    void cancel();
    bool finished() const { return finished_; }
    const std::vector<ResultRow>& rows() const { return rows_; }
    std::size_t groupCount() const { return groups_.size(); }
    std::size_t attemptCount() const { return attempts_; }

    // One call per group as its outcome is known (done of groupCount()).
    std::function<void(std::size_t done)> onProgress;
    std::function<void()> onFinished;

private:
    void done(std::size_t group, const AttemptResult& result);

    std::vector<Company> companies_;
    std::vector<CheckGroup> groups_;
    std::vector<ResultRow> rows_;
    std::unique_ptr<CheckRun> run_;
    std::size_t attempts_ = 0, done_ = 0;
    bool finished_ = false;
};

}  // namespace mail
