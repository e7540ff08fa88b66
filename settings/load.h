#pragma once
#include "db/runner.h"

#include <functional>

namespace db {
class Connection;
}

namespace settings {

struct LoadProgress {
    std::function<void(int rows)> started;   // the toggle rows are read; the updates begin
    std::function<void(int done)> advanced;  // this many toggle rows are in the working table
};

// Rebuilds smtp_stuff from the toggle store and leaves its rows, in entity
// order, in `grid`. `work` carries the rebuild and the toggle read.
void loadSmtpSettings(db::Connection& connection, db::Dataset& work, db::Dataset& grid, const db::Runner& runner,
                      const LoadProgress& progress);

}  // namespace settings
