#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace db {
class Dataset;
}

namespace editing {

// Visits the rows of the grid's dataset in order and calls perRow with the
// entity of each ticked one. A failure ends the walk at that row and names
// the company in its message.
void walkTicked(db::Dataset& grid, const std::function<void(std::int32_t entity)>& perRow);

// The 14 write-back calls for the dataset's current row: every column whose
// name holds SMTP, in column order, its value as the grid shows it.
std::vector<std::string> writeBackCalls(const db::Dataset& grid, std::int32_t entity);

}  // namespace editing
