#include "write_back.h"

#include "db/errors.h"
#include "walk.h"

#include <algorithm>

namespace editing {

CompanyStatements::CompanyStatements(std::vector<std::string> preludeStatements)
    : statements(std::move(preludeStatements)), prelude(statements.size())
{
}

void CompanyStatements::add(std::int32_t entity, std::string name, std::vector<db::Statement> texts)
{
    companies.push_back({entity, std::move(name), statements.size()});
    for (auto& text : texts) {
        if (!text.shown.empty())
            shown.emplace_back(statements.size(), std::move(text.shown));
        statements.push_back(std::move(text.text));
    }
}

namespace {

// Sends the batch and, when the server refuses a statement, again the
// companies before its company; `committed` is how many companies took
// effect, however it ends.
void send(CompanyStatements& batch, const BatchSender& sender, std::string_view nothingDone, std::size_t& committed)
{
    auto& statements = batch.statements;
    const auto& companies = batch.companies;
    committed = 0;
    if (statements.size() <= batch.prelude)
        return;  // no company's
    try {
        sender(statements, batch.shown);
        committed = companies.size();
    } catch (const db::DbError& e) {
        if (e.linkLost())
            throw db::DbError(std::string(e.what()) + "\n\n" + std::string(nothingDone), e);
        const int failed = e.failedStatement();
        if (failed < 0 || std::size_t(failed) >= statements.size())
            throw;
        if (std::size_t(failed) < batch.prelude)
            throw db::DbError(std::string(e.what()) + "\n\n" + std::string(nothingDone), e);
        const auto k = std::size_t(std::upper_bound(companies.begin(), companies.end(), std::size_t(failed),
                                                    [](std::size_t i, const auto& c) { return i < c.first; })
                                   - companies.begin() - 1);
        const auto stopped = companies[k];
        // Those before k again; should that fail, its own error tells where it stopped.
        statements.resize(stopped.first);
        std::erase_if(batch.shown, [&](const auto& shown) { return shown.first >= stopped.first; });
        batch.companies.resize(k);
        send(batch, sender, nothingDone, committed);
        // The index is of the pipeline sent first, not of the batch as it ends.
        throw db::DbError(std::string(e.what()) + "\n\n" + stoppedAtCompany(stopped.entity, stopped.name), false, -1,
                          e.refusal());
    }
}

}  // namespace

void sendByCompany(CompanyStatements batch, const BatchSender& sender, std::string_view nothingDone,
                   std::size_t* committed)
{
    // `send` counts before it throws.
    std::size_t ignored = 0;
    send(batch, sender, nothingDone, committed ? *committed : ignored);
}

}  // namespace editing
