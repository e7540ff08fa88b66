#include "company_check.h"

#include "db/text_encoding.h"
#include "mail/outcome.h"

namespace mail {

std::vector<ResultRow> pendingRows(const std::vector<Company>& companies)
{
    std::vector<ResultRow> rows;
    rows.reserve(companies.size());
    for (const Company& c : companies) {
        ResultRow row;
        row.entity = c.entity;
        row.description = c.description;
        row.server = serverText(c.settings);
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// The attempts of the groups that can be tried, and the group of each.
struct GroupAttempts {
    std::vector<Attempt> attempts;
    std::vector<std::size_t> group;
};

GroupAttempts groupAttempts(const std::vector<CheckGroup>& groups)
{
    GroupAttempts out;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g].attempt) {
            out.attempts.push_back(*groups[g].attempt);
            out.group.push_back(g);
        }
    return out;
}

// Every company of the group takes its outcome from the group's result
// (ignored for a group not tried), the password scrubbed from its text.
void recordOutcome(const std::vector<Company>& companies, const CheckGroup& g, const AttemptResult& r,
                   std::vector<ResultRow>& rows, const std::function<void(const ResultRow&)>& each)
{
    for (std::size_t i : g.companies) {
        const Plan plan = planCheck(companies[i].settings);
        const Outcome o = companyOutcome(plan, g.attempt ? std::optional<Outcome>(r.outcome) : std::nullopt);
        ResultRow& row = rows[i];
        row.done = true;
        row.ok = o.ok;
        row.outcome = withoutPassword(o.text, companies[i].settings.username, companies[i].settings.password);
        row.tls = r.tlsVersion;
        row.cipher = r.cipher;
        row.seconds = r.seconds;
        if (each)
            each(row);
    }
}

}  // namespace

CompanyCheck::CompanyCheck(std::vector<Company> companies, CheckOptions options)
    : companies_(std::move(companies)),
      groups_(groupChecks(companies_)),
      groupOf_(companies_.size()),
      rows_(pendingRows(companies_)),
      transcripts_(groups_.size())
{
    for (std::size_t g = 0; g < groups_.size(); ++g)
        for (std::size_t c : groups_[g].companies)
            groupOf_[c] = g;
    GroupAttempts a = groupAttempts(groups_);
    attempts_ = a.attempts.size();
    run_ = std::make_unique<CheckRun>(std::move(a.attempts), std::move(options));
    run_->onDone = [this, group = std::move(a.group)](std::size_t i, const AttemptResult& r) { done(group[i], r); };
    run_->onFinished = [this] {
        finished_ = true;
        if (onFinished)
            onFinished();
    };
}

CompanyCheck::~CompanyCheck() = default;

void CompanyCheck::start()
{
    // Settings that cannot be tried have their outcome at once.
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (!groups_[g].attempt)
            done(g, {});
    run_->start();
}

void CompanyCheck::cancel()
{
    run_->cancel();
}

void CompanyCheck::done(std::size_t group, const AttemptResult& r)
{
    transcripts_[group] = r.transcript;
    recordOutcome(companies_, groups_[group], r, rows_, onOutcome);
    ++done_;
    if (onProgress)
        onProgress(done_);
}

const Transcript* CompanyCheck::transcript(std::size_t company) const
{
    return transcripts_[groupOf_[company]].get();
}

}  // namespace mail
