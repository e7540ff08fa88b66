#include "write_back.h"

#include "db/errors.h"
#include "walk.h"

namespace editing {

void writeBack(const std::vector<PlannedCompany>& companies, const BatchSender& send)
{
    std::vector<std::string> calls;
    std::vector<std::size_t> companyOf;  // per call
    for (std::size_t k = 0; k < companies.size(); ++k)
        for (auto& call : writeBackCalls(companies[k])) {
            calls.push_back(std::move(call));
            companyOf.push_back(k);
        }
    if (calls.empty())
        return;
    try {
        send(calls, {});
        return;
    } catch (const db::DbError& e) {
        if (e.linkLost())
            throw db::DbError(std::string(e.what()) + "\n\nNothing of the write-back was written.", true);
        if (e.failedStatement() < 0 || std::size_t(e.failedStatement()) >= calls.size())
            throw;
        const std::size_t k = companyOf[std::size_t(e.failedStatement())];
        calls.clear();
        calls.shrink_to_fit();
        // Those before k again; should that fail, its own error tells where it stopped.
        writeBack(std::vector<PlannedCompany>(companies.begin(), companies.begin() + std::ptrdiff_t(k)), send);
        throw db::DbError(std::string(e.what()) + "\n\n"
                          + stoppedAtCompany(companies[k].entity, companies[k].description.value_or("")));
    }
}

}  // namespace editing
