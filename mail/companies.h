#pragma once
// The companies a check covers, from their settings as the working table
// holds them, whoever read them: the grid, the editors, a write-back's
// preview or the toggle store.
#include "mail/check_plan.h"
#include "settings/working_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mail {

// What a check tries of these settings.
ServerSettings serverSettings(const settings::Values& values);

// A company as the check takes it; its description is shown, never sent.
Company companyOf(std::optional<std::int32_t> entity, const std::string& description, settings::Values values);
Company companyOf(const settings::SmtpStuffRow& row);

// A write-back's values (toggle names and value texts as sent) as the working
// table holds them; a setting not sent is missing.
settings::Values sentValues(const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace mail
