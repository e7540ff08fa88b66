#include "load.h"

#include "db/connection.h"
#include "db/dataset.h"
#include "load_statements.h"

namespace settings {

void loadSmtpSettings(db::Connection& connection, db::Dataset& work, db::Dataset& grid, const db::Runner& runner,
                      const LoadProgress& progress)
{
    if (!work.connection())
        connection.bind(work);
    if (!connection.connected())
        connection.connect();  // the script's text depends on the server's version
    runner.run(work, rebuildScript(connection.serverVersion()));
    // Every update finds its row by entity; without an index each one reads the whole table.
    runner.run(work, std::string(kEntityIndex));
    runner.run(work, toggleRead());

    const int rows = work.recordCount();
    progress.started(rows);
    // The updates go in pipelined chunks: one round trip and one commit per
    // chunk instead of per toggle. A chunk that fails takes no effect and
    // logs nothing; the chunks before it stay done.
    constexpr std::size_t kChunk = 256;
    std::vector<std::string> chunk;
    int done = 0, inChunk = 0;
    auto flush = [&] {
        runner.runBatch(grid, chunk, {});
        chunk.clear();
        done += inChunk;
        inChunk = 0;
        progress.advanced(done);
    };
    const int idField = work.fieldIndex("toggleid");
    const int valueField = work.fieldIndex("togglevalue");
    const int entityField = work.fieldIndex("entity");
    for (int row = 0; row < rows; ++row) {
        std::string update =
            perToggleUpdate(work.text(row, idField), work.text(row, valueField), work.text(row, entityField));
        if (!update.empty())
            chunk.push_back(std::move(update));
        ++inChunk;
        if (chunk.size() == kChunk)
            flush();
    }
    flush();
    while (!work.eof())
        work.next();
    runner.run(grid, std::string(kGridQuery));
}

}  // namespace settings
