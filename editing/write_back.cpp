#include "write_back.h"

#include "db/errors.h"
#include "walk.h"

#include <algorithm>

namespace editing {

CompanyStatements::CompanyStatements(std::vector<std::string> preludeStatements)
    : statements(std::move(preludeStatements)), prelude(statements.size())
{
}

void CompanyStatements::add(std::int32_t entity, std::string name, std::vector<std::string> texts)
{
    companies.push_back({entity, std::move(name), statements.size()});
    for (auto& text : texts)
        statements.push_back(std::move(text));
}

namespace {

// Sends statements[0..n) and, when the server refuses one, again the companies before it.
void send(std::vector<std::string>& statements, std::size_t prelude,
          const std::vector<CompanyStatements::Company>& companies, const BatchSender& sender,
          std::string_view nothingDone)
{
    if (statements.size() <= prelude)
        return;  // no company's
    try {
        sender(statements, {});
    } catch (const db::DbError& e) {
        if (e.linkLost())
            throw db::DbError(std::string(e.what()) + "\n\n" + std::string(nothingDone), true);
        const int failed = e.failedStatement();
        if (failed < 0 || std::size_t(failed) >= statements.size())
            throw;
        if (std::size_t(failed) < prelude)
            throw db::DbError(std::string(e.what()) + "\n\n" + std::string(nothingDone), false, failed);
        const auto k = std::size_t(std::upper_bound(companies.begin(), companies.end(), std::size_t(failed),
                                                    [](std::size_t i, const auto& c) { return i < c.first; })
                                   - companies.begin() - 1);
        // Those before k again; should that fail, its own error tells where it stopped.
        statements.resize(companies[k].first);
        send(statements, prelude, companies, sender, nothingDone);
        throw db::DbError(std::string(e.what()) + "\n\n" + stoppedAtCompany(companies[k].entity, companies[k].name));
    }
}

}  // namespace

void sendByCompany(CompanyStatements batch, const BatchSender& sender, std::string_view nothingDone)
{
    send(batch.statements, batch.prelude, batch.companies, sender, nothingDone);
}

void writeBack(std::vector<PlannedCompany> companies, const BatchSender& sender, std::vector<std::string> guard)
{
    CompanyStatements batch(std::move(guard));
    for (auto& company : companies) {
        batch.add(company.entity, company.description.value_or(""), writeBackCalls(company));
        // Its calls hold it all now; only the name is still needed.
        std::vector<std::pair<std::string, std::string>>().swap(company.settings);
    }
    sendByCompany(std::move(batch), sender, "Nothing of the write-back was written.");
}

}  // namespace editing
