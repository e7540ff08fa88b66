#pragma once
#include "db/runner.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace db {
class Dataset;
}

namespace settings {

struct LoadProgress {
    std::function<void(int rows)> started;   // the toggle rows are read; the updates begin
    std::function<void(int done)> advanced;  // this many toggle rows are in the working table
};

// Rebuilds smtp_stuff from the toggle store and leaves its rows, in entity
// order, in `grid`. `work` carries the rebuild and the toggle read.
// Returns the rebuilt table's identity (its oid, as text).
std::string loadSmtpSettings(db::Runner& runner, db::Dataset& work, db::Dataset& grid,
                             const LoadProgress& progress);

// The other session that works on this database's working table.
struct OtherCopy {
    std::string host;         // its client address, or "this server"
    std::int64_t since = 0;   // its session's start, seconds since the epoch
};

// Tries to take this session's lock on the working table; true when it holds it.
bool tryLockWorkingTable(db::Dataset& work, db::Runner& runner);
// Takes the lock; when another session holds it, says which (the lock is
// then not taken).
std::optional<OtherCopy> lockWorkingTable(db::Dataset& work, db::Runner& runner);

}  // namespace settings
