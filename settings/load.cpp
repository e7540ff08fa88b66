#include "load.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "db/errors.h"
#include "load_statements.h"
#include "working_table.h"

namespace settings {

namespace {

// All updates in one pipeline and one transaction, the grid query after them:
// one round trip and one commit however many there are. When the server
// refuses update i nothing has taken effect, so those before it are sent
// again: the end is as if each had been sent on its own up to the failure.
void sendUpdates(const db::Dataset& work, db::Dataset& grid, db::Runner& runner,
                 std::vector<std::string> updates, db::ShownAs shown, const std::vector<int>& rowOf,
                 const LoadProgress& progress, bool thenGridQuery)
{
    const std::size_t n = updates.size();
    if (thenGridQuery)
        updates.emplace_back(kGridQuery);
    try {
        runner.batch(
            grid, updates,
            [&](std::size_t i) {
                if (i < n)
                    progress.advanced(rowOf[i] + 1);
            },
            shown);
    } catch (const db::DbError& e) {
        const int failed = e.failedStatement();
        if (e.linkLost() || failed < 0 || std::size_t(failed) >= n)
            throw;
        updates.resize(std::size_t(failed));
        std::erase_if(shown, [&](const auto& s) { return s.first >= std::size_t(failed); });
        sendUpdates(work, grid, runner, std::move(updates), std::move(shown), rowOf, {[](int) {}, [](int) {}}, false);
        // Name what to fix: the company, the toggle and its value.
        const int row = rowOf[std::size_t(failed)];
        const std::string id = work.text(row, work.fieldIndex("toggleid"));
        const std::string value = work.text(row, work.fieldIndex("togglevalue"));
        throw db::DbError(std::string(e.what()) + "\n\nCompany " + work.text(row, work.fieldIndex("entity"))
                          + ", toggle " + id + " = '" + (isSecret(id) ? masked(value) : value)
                          + "': the toggles before it are in the working table, it and those after it are not",
                          false, -1, e.refusal());
    }
}

}  // namespace

std::string loadSmtpSettings(db::Runner& runner, db::Dataset& work, db::Dataset& grid,
                             const LoadProgress& progress)
{
    runner.connectFor(work);  // the script's text depends on the server's version
    const db::Connection& connection = *work.connection();
    // None of these needs an answer before the next: one round trip. Every
    // update finds its row by entity; without the index each one reads the
    // whole table.
    runner.script(work, {rebuildScript(connection.serverVersion()), std::string(kEntityIndex), toggleRead()});

    const int rows = work.recordCount();
    progress.started(rows);
    const int idField = work.fieldIndex("toggleid");
    const int valueField = work.fieldIndex("togglevalue");
    const int entityField = work.fieldIndex("entity");
    std::vector<std::string> updates;
    db::ShownAs shown;       // a secret's update as the log shows it
    std::vector<int> rowOf;  // the toggle row of each update
    updates.reserve(std::size_t(rows) + 1);
    rowOf.reserve(std::size_t(rows));
    for (int row = 0; row < rows; ++row) {
        const std::string id = work.text(row, idField);
        const ToggleColumn* entry = matchToggle(id);
        if (!entry)
            continue;  // written into no column
        const std::string value = work.text(row, valueField), entity = work.text(row, entityField);
        if (entry->secret)
            shown.emplace_back(updates.size(), perToggleUpdate(id, masked(value), entity));
        updates.push_back(perToggleUpdate(id, value, entity));
        rowOf.push_back(row);
    }
    sendUpdates(work, grid, runner, std::move(updates), std::move(shown), rowOf, progress, true);
    progress.advanced(rows);
    while (!work.eof())
        work.next();
    // The grid's rows name the table they come from: the one just rebuilt.
    return grid.fieldTable(grid.fieldIndex(settings::kEntityColumn));
}

bool tryLockWorkingTable(db::Dataset& work, db::Runner& runner)
{
    runner.query(work, std::string(kTryTableLock));
    return work.asBoolean("locked");
}

std::optional<OtherCopy> lockWorkingTable(db::Dataset& work, db::Runner& runner)
{
    if (tryLockWorkingTable(work, runner))
        return std::nullopt;
    runner.query(work, std::string(kTableLockHolder));
    OtherCopy other{"an unknown host", 0};
    // The holder may have let go in between; it is asked about all the same.
    if (work.recordCount() > 0) {
        other.host = work.asText("host");
        other.since = std::stoll(work.asText("since"));
    }
    return other;
}

}  // namespace settings
