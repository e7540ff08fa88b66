#pragma once
// The history of write-backs: one record per write-back that committed, kept
// on this computer (never in the database), and the restore of a past one.
#include "editing/write_back_preview.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace editing {

// One setting a write-back changed. A secret keeps neither value, only that
// it changed.
struct HistorySetting {
    std::string name;                   // as sent
    std::string toggleId;               // the id that held the value before, else as sent
    bool existed = false;               // a toggle held it before
    std::optional<std::string> before;  // raw, as stored (nothing: NULL)
    std::optional<std::string> after;   // as sent (a restore: raw; nothing: NULL)
    bool secret = false;
};

struct HistoryCompany {
    std::int32_t entity = 0;
    std::optional<std::string> description;
    std::vector<HistorySetting> settings;  // those that changed; none: written unchanged
};

struct HistoryRecord {
    std::string when;  // local time with its offset, "2026-12-13T10:15:30.123+01:00"
    std::string osUser, dbUser, database, host;
    int port = 0;
    std::string kind = "write-back";  // or "restore"
    std::string restores;             // a restore: the `when` of the record it put back
    std::size_t statements = 0;       // sent in the pipeline that committed
    double seconds = 0;
    std::vector<HistoryCompany> companies;

    bool concerns(std::int32_t entity) const;
    std::size_t changedSettings() const;
};

// The record of a write-back that committed the first `committed` companies
// of its preview's plan, with what its preview read before.
HistoryRecord writeBackRecord(const WriteBackPreview& preview, const std::vector<PlannedCompany>& planned,
                              std::size_t committed);

// A restore of `record`: the before-values of its settings put back, shown
// against what the store holds now (`now`, read fresh). Settings changed
// again since that write-back are marked and not included; secrets and
// toggles the write-back created cannot be put back, which each company's
// notes say. Its changes carry the raw value and id to send.
WriteBackPreview restorePreview(const HistoryRecord& record, const std::vector<StoredToggle>& now);
// "Restore of the write-back of 2026-12-13 10:15:30: ..." for the preview.
std::string restoreSummary(const WriteBackPreview& restore, const HistoryRecord& restored);
// The calls of a restore: its included changes, raw values to their ids.
std::vector<std::string> restoreCalls(const CompanyPreview& company);
std::string restoreCallsText(const WriteBackPreview& restore);
// The record of a restore that committed its first `committed` companies.
HistoryRecord restoreRecord(const WriteBackPreview& restore, std::size_t committed, const HistoryRecord& restored);

// Where history records go; the window gives a file per database.
class HistoryStore {
public:
    virtual ~HistoryStore() = default;
    // Adds the record to the history of its database; throws with the reason
    // when it cannot.
    virtual void append(const HistoryRecord& record) = 0;
};

}  // namespace editing
