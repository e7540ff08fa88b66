#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editing/write_back_preview.h"

namespace db {
class Dataset;
}

namespace editing {

// Visits the rows of the grid's dataset in order and calls perRow with the
// entity of each ticked one. A failure ends the walk at that row and names
// the company in its message.
void walkTicked(db::Dataset& grid, const std::function<void(std::int32_t entity)>& perRow);

// "Stopped at company 9 (Nine): ..." for a walk or a write-back that failed there.
std::string stoppedAtCompany(std::int32_t entity, const std::string& name);

// What the write-back sends for the dataset's current row: every column whose
// name holds SMTP and that is not NULL, in column order, its value as the grid
// shows it.
PlannedCompany plannedWriteBack(const db::Dataset& grid, std::int32_t entity);

}  // namespace editing
