#include "write_back.h"

#include "db/errors.h"
#include "walk.h"

#include <algorithm>

namespace editing {

namespace {

// Sends calls[0..n) and, when the server refuses one, again the companies before it.
void send(std::vector<std::string>& calls, const std::vector<std::size_t>& firstCall,
          const std::vector<PlannedCompany>& companies, const BatchSender& sender)
{
    if (calls.empty())
        return;
    try {
        sender(calls, {});
    } catch (const db::DbError& e) {
        if (e.linkLost())
            throw db::DbError(std::string(e.what()) + "\n\nNothing of the write-back was written.", true);
        const int failed = e.failedStatement();
        if (failed < 0 || std::size_t(failed) >= calls.size())
            throw;
        const auto k = std::size_t(std::upper_bound(firstCall.begin(), firstCall.end(), std::size_t(failed))
                                   - firstCall.begin() - 1);
        // Those before k again; should that fail, its own error tells where it stopped.
        calls.resize(firstCall[k]);
        send(calls, firstCall, companies, sender);
        throw db::DbError(std::string(e.what()) + "\n\n"
                          + stoppedAtCompany(companies[k].entity, companies[k].description.value_or("")));
    }
}

}  // namespace

void writeBack(std::vector<PlannedCompany> companies, const BatchSender& sender)
{
    std::vector<std::string> calls;
    std::vector<std::size_t> firstCall;  // per company
    for (auto& company : companies) {
        firstCall.push_back(calls.size());
        for (auto& call : writeBackCalls(company))
            calls.push_back(std::move(call));
        // Its calls hold it all now; only the name is still needed.
        std::vector<std::pair<std::string, std::string>>().swap(company.settings);
    }
    send(calls, firstCall, companies, sender);
}

}  // namespace editing
