#pragma once
// What a write-back would change, read against the toggle store before it runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/runner.h"

namespace db {
class Dataset;
}

namespace editing {

// One ticked company as the write-back will send it.
struct PlannedCompany {
    std::int32_t entity = 0;
    std::optional<std::string> description;
    // (toggle name as sent, value text as sent): the settings it has, in send
    // order; one whose working-table column is NULL is left out.
    std::vector<std::pair<std::string, std::string>> settings;
};

// One row of currentTogglesQuery's result; value nullopt is NULL.
struct StoredToggle {
    std::int32_t entity = 0;
    std::string toggleId;
    std::optional<std::string> value;
};

// A stored value as the load reads it into the grid: a boolean True or False,
// the TLS type as its number, NULL as the empty text.
std::string loadedValue(std::string_view toggleName, const std::optional<std::string>& stored);

// One select of entity, toggleid, togglevalue of those companies' SMTP toggles,
// ordered as the load reads them. No entities: a select without rows.
std::string currentTogglesQuery(const std::vector<std::int32_t>& entities);
// Every row of an open dataset of that query, in its order.
std::vector<StoredToggle> readStoredToggles(const db::Dataset& result);

struct SettingChange {
    std::string name;                 // as sent
    std::optional<std::string> oldShown;  // as the load reads the store; nullopt: no such toggle
    std::string newValue;             // as sent (a restore: as the load will read it)
    bool password = false;
    // A restore's: what to send (raw) to which id, and whether the user chose
    // to; a change the user must tick first (changed again since) says why.
    std::string toggleId{};
    std::optional<std::string> raw{};
    bool optional = false;
    bool included = true;
    std::string note{};
};

// A setting's toggle as it stands in the store, for putting it back.
struct StoredSetting {
    std::string name;                 // as sent
    std::string toggleId;             // the id whose value the load takes
    std::optional<std::string> value; // raw; nullopt: NULL
    // Ids differing from toggleId in letter case only: the function writes them
    // all, so they come back with the value above.
    std::vector<std::string> otherIds;
};

struct CompanyPreview {
    std::int32_t entity = 0;
    std::optional<std::string> description;
    std::vector<SettingChange> changes;  // the settings that differ, in send order
    std::vector<StoredSetting> stored;   // the settings that exist, in send order
    std::vector<std::string> missing;    // names (as sent) of the settings with no toggle
    std::vector<std::string> notes;      // what the preview cannot do for this company
};

struct WriteBackPreview {
    // The companies that change, by entity, then the unchanged ones, by entity.
    std::vector<CompanyPreview> companies;
    int ticked = 0;
    int changedCompanies = 0;
    int changedSettings = 0;
};

// Compares what will be sent with the store as the load reads it: ids match in
// any letter case, the booleans read -1 as True and anything else as False, a
// NULL reads as empty text, the TLS type as a number. `stored` in the order of
// currentTogglesQuery; of two ids differing in case only, the later one wins.
WriteBackPreview previewWriteBack(const std::vector<PlannedCompany>& planned,
                                  const std::vector<StoredToggle>& stored);

// "N companies ticked: M change K settings, the others are unchanged"
std::string summaryLine(const WriteBackPreview& preview);

// One company's calls, in send order: what its write-back pipeline sends,
// each with the form the log shows (a password masked).
std::vector<db::Statement> writeBackStatements(const PlannedCompany& company);
std::vector<std::string> writeBackCalls(const PlannedCompany& company);
// Every call the write-back sends, in order, each followed by "\n", after a
// first comment line that says it holds the values as sent.
std::string callsText(const std::vector<PlannedCompany>& planned);
// Such a text of any calls; `secrets`: a password among their values.
std::string callsText(const std::vector<std::string>& calls, bool secrets);

// A psql script that puts back every previewed company's settings as read.
std::string undoScript(const WriteBackPreview& preview, std::string_view database,
                       std::string_view timestamp);

// "smtp-undo-<database>-<timestamp>.sql" with characters unsafe in a file name
// replaced.
std::string undoFileName(std::string_view database, std::string_view timestamp);

// Whether a company's preview changes what a check tries: host, port, SSL,
// SSL type, TLS type, authentication, user or password.
bool changesServerSettings(const editing::CompanyPreview& company);

}  // namespace editing
