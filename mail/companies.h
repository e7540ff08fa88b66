#pragma once
// The companies a check covers, read as the window shows them.
#include "editing/apply_statements.h"
#include "editing/write_back_preview.h"
#include "mail/check_plan.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace db {
class Dataset;
}

namespace mail {

// Every ticked row of a dataset over smtp_stuff, in its order.
std::vector<Company> tickedCompanies(const db::Dataset& dataset);

// The server settings the editors hold now.
ServerSettings editorSettings(const editing::EditorValues& editors);

// The server settings of a write-back's values (toggle names and value texts
// as sent); a setting not sent is missing.
ServerSettings plannedSettings(const std::vector<std::pair<std::string, std::string>>& settings);

// Whether a company's preview changes what a check tries: host, port, SSL,
// SSL type, TLS type, authentication, user or password.
bool changesServerSettings(const editing::CompanyPreview& company);

// One statement: exactly these companies ticked, every other one unticked.
std::string tickOnlyStatement(const std::vector<std::int32_t>& entities);

}  // namespace mail
