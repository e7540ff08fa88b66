#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/runner.h"
#include "editing/write_back_preview.h"

namespace editing {

// Sends statements as one transaction (all or nothing) and logs them, in
// their shown forms, once they have taken effect.
using BatchSender = std::function<void(const std::vector<std::string>& texts, const db::ShownAs& shown)>;

// The statements of many companies, company after company.
struct CompanyStatements {
    struct Company {
        std::int32_t entity = 0;
        std::string name;
        std::size_t first = 0;  // its first statement
    };
    std::vector<std::string> statements;  // the prelude's first
    db::ShownAs shown;                    // those shown otherwise than sent
    std::vector<Company> companies;
    std::size_t prelude = 0;

    // Statements sent first in every pipeline, such as a guard that fails it.
    explicit CompanyStatements(std::vector<std::string> preludeStatements = {});

    void add(std::int32_t entity, std::string name, std::vector<db::Statement> texts);
};

// Sends every company's statements in one pipeline and one transaction. When
// the server refuses a statement of company k nothing has taken effect: the
// companies before k are sent again, so the end is the same as sending one
// company at a time up to the failure: those before k done, k and the later
// ones unchanged; the error names company k. A lost link, or a refused
// prelude statement, adds `nothingDone` to its message: nothing of the
// pipeline took effect. `committed` takes how many companies, from the
// first, took effect, however it ends.
void sendByCompany(CompanyStatements batch, const BatchSender& send, std::string_view nothingDone,
                   std::size_t* committed = nullptr);

}  // namespace editing
