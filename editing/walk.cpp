#include "walk.h"

#include "apply_statements.h"
#include "db/dataset.h"
#include "db/errors.h"

namespace editing {

void walkTicked(db::Dataset& grid, const std::function<void(std::int32_t entity)>& perRow)
{
    grid.first();
    while (!grid.eof()) {
        if (grid.asBoolean("_update")) {
            const std::int32_t entity = grid.asInteger("_entity");
            try {
                perRow(entity);
            } catch (const db::DbError& e) {
                const std::string name = grid.asText("_mpynaam");
                throw db::DbError(std::string(e.what()) + "\n\nStopped at company " + std::to_string(entity)
                                  + (name.empty() ? "" : " (" + name + ")")
                                  + ": the ticked companies before it are done; it and those after it are unchanged");
            }
        }
        grid.next();
    }
}

std::vector<std::string> writeBackCalls(const db::Dataset& grid, std::int32_t entity)
{
    std::vector<std::string> calls;
    for (int i = 0, n = grid.fieldCount(); i < n; ++i) {
        std::string name = grid.fieldName(i);
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        if (upper.find("SMTP") == std::string::npos)
            continue;
        calls.push_back(writeBackCall(entity, name, grid.asText(name)));
    }
    return calls;
}

}  // namespace editing
