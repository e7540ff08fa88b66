#pragma once
// The companies a check covers, read as the window shows them.
#include "editing/apply_statements.h"
#include "mail/check_plan.h"

#include <vector>

namespace db {
class Dataset;
}

namespace mail {

// Every ticked row of a dataset over smtp_stuff, in its order.
std::vector<Company> tickedCompanies(const db::Dataset& dataset);

// The server settings the editors hold now.
ServerSettings editorSettings(const editing::EditorValues& editors);

}  // namespace mail
