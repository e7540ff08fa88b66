#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editing/write_back.h"
#include "editing/write_back_preview.h"

namespace db {
class Dataset;
}

namespace editing {

// Visits the rows of the grid's dataset in order and calls perRow with the
// entity of each ticked one. A failure ends the walk at that row and names
// the company in its message.
void walkTicked(db::Dataset& grid, const std::function<void(std::int32_t entity)>& perRow);

// An apply to every ticked row: compose(entity) gives each ticked company's
// statement, in row order, and all of them go in one pipeline and one
// transaction, each logged as its own statement once they took effect. A
// refused company k: those before it are sent again and changed, k and those
// after it are not, and the error names k. A company whose statement cannot be
// composed ends the walk the same way. A lost link: nothing was changed.
void applyToTicked(db::Dataset& grid, const std::function<db::Statement(std::int32_t entity)>& compose,
                   const BatchSender& send);

// "Stopped at company 9 (Nine): ..." for a walk or a write-back that failed there.
std::string stoppedAtCompany(std::int32_t entity, const std::string& name);

// What the write-back sends for the dataset's current row: every column whose
// name holds SMTP and that is not NULL, in column order, its value as the grid
// shows it.
PlannedCompany plannedWriteBack(const db::Dataset& grid, std::int32_t entity);

}  // namespace editing
