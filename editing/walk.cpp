/*
 * Walks the grid's ticked rows and turns each into statements or a planned write-back. walkTicked
 * moves the dataset cursor from the first row to eof, and it wraps a db::DbError so the message
 * names the company. applyToTicked uses that walk to gather every composed statement into one
 * CompanyStatements batch, then hands it to sendByCompany. plannedWriteBack reads the current
 * row's SMTP columns, so the cursor must already be on the company's row.
 */
#include "walk.h"

#include "db/dataset.h"
#include "db/errors.h"
#include "settings/working_table.h"

namespace editing {

namespace {
constexpr std::string_view kNothingApplied = "Nothing of the apply was written: the ticked companies are unchanged.";
}

std::string stoppedAtCompany(std::int32_t entity, const std::string& name)
{
    return "Stopped at company " + std::to_string(entity) + (name.empty() ? "" : " (" + name + ")")
         + ": the ticked companies before it are done; it and those after it are unchanged";
}

void walkTicked(db::Dataset& grid, const std::function<void(std::int32_t entity)>& perRow)
{
    // The walk always restarts at the first row and leaves the cursor at eof, whatever row was
    // current before.
    grid.first();
    while (!grid.eof()) {
        if (grid.asBoolean(settings::kTickColumn)) {
            const std::int32_t entity = grid.asInteger(settings::kEntityColumn);
            try {
                perRow(entity);
            } catch (const db::DbError& e) {
                // The description is read while the cursor is still on the failing row. The new
                // error keeps linkLost and refusal, but passes -1 as its statement index, since a
                // composing failure has no pipeline position.
                throw db::DbError(std::string(e.what()) + "\n\n" + stoppedAtCompany(entity, grid.asText(settings::kDescriptionColumn)),
                                  e.linkLost(), -1, e.refusal());
            }
        }
        grid.next();
    }
}

void applyToTicked(db::Dataset& grid, const std::function<db::Statement(std::int32_t entity)>& compose,
                   const BatchSender& send)
{
    CompanyStatements batch;
    try {
        walkTicked(grid, [&](std::int32_t entity) {
            // perRow runs before next(), so the description read here belongs to the ticked row
            // whose entity is being composed.
            batch.add(entity, grid.asText(settings::kDescriptionColumn), {compose(entity)});
        });
    } catch (const db::DbError&) {
        // Composing stopped at a company: those before it are applied, as a
        // walk of one statement at a time would have.
        sendByCompany(std::move(batch), send, kNothingApplied);
        // If sendByCompany throws (a refusal or a lost link), its error propagates instead of the
        // composing error; otherwise the composing error is rethrown after the earlier companies
        // were sent.
        throw;
    }
    sendByCompany(std::move(batch), send, kNothingApplied);
}

PlannedCompany plannedWriteBack(const db::Dataset& grid, std::int32_t entity)
{
    PlannedCompany planned;
    planned.entity = entity;
    // The description stays nullopt when the field's value is absent (NULL), rather than becoming
    // an empty string.
    if (const auto name = grid.value(grid.recNo(), grid.fieldIndex(settings::kDescriptionColumn)))
        planned.description = std::string(*name);
    for (int i = 0, n = grid.fieldCount(); i < n; ++i) {
        std::string name = grid.fieldName(i);
        std::string upper = name;
        // The match ignores ASCII letter case, so a column named "mailSmtpHost" or "SMTPHOST" both
        // qualify; other bytes are compared as they are.
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        if (upper.find("SMTP") == std::string::npos)
            continue;
        // A company without the toggle keeps going without it: an empty toggle
        // made up here is no value the business application would accept.
        if (!grid.value(grid.recNo(), i))
            continue;
        // The value is read by column name as the grid's text, which is the form the write-back
        // sends.
        planned.settings.emplace_back(name, grid.asText(name));
    }
    return planned;
}

}  // namespace editing
