#pragma once
// The working session behind the window: the connection, the three datasets,
// the statement runner and the activity log, and every operation of the tool
// as a method. No widget: the window binds its controls to it, and tests drive
// it alone.
#include "activity/activity_log.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/runner.h"
#include "editing/apply_statements.h"
#include "editing/focused_company.h"
#include "editing/history.h"
#include "editing/pending_edits.h"
#include "editing/write_back.h"
#include "editing/write_back_preview.h"
#include "settings/load.h"
#include "settings/working_table.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace editing {

// What the Config box shows; the port as typed, checked at the connect.
struct ConfigBox {
    std::string protocol = "postgresql", host, database, user, password, port;
};

enum class ApplyKind { AllSettings, ServerSettings, DefaultValues };

class Session {
public:
    explicit Session(activity::Clock clock = activity::localNow);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    db::Connection ZConnection1{"ZConnection1"};
    db::Dataset ZQuery1{"ZQuery1"};  // the load's script and reads, the preview's read
    db::Dataset ZQuery2{"ZQuery2"};  // the grid's rows; the load's updates
    db::Dataset ZQuery3{"ZQuery3"};  // every other statement; never read
    activity::ActivityLog log;
    db::Runner runner{ZConnection1, log};
    // The company the window is on: "Selected Entity" and the target of
    // "Apply Settings to Current Record".
    FocusedCompany focus;
    // Grid edits not written yet; written before the next action.
    PendingEdits pending;

    // The window's status line follows the connection.
    std::function<void()> onConnected, onDisconnected;
    // A grid edit changed a stored setting of the focused company: its
    // editor follows, unless the user changed it (FocusedCompany::follow).
    std::function<void(settings::Setting setting)> onFocusedSettingChanged;
    // Where write-backs that committed are recorded; none: they are not.
    HistoryStore* history = nullptr;
    // After each write-back: how much it wrote, and whether the history has it.
    std::function<void(const std::string& status, bool recorded)> onStatus;
    // A message that is no error (the runner given no dataset).
    std::function<void(const std::string& text)> inform;

    // ---- Connection -------------------------------------------------------
    // What the Config box shows now. While no load is shown, a connect on
    // demand goes there, as Connect does; with a load shown it stays on that
    // load's database, where its working table is.
    void setConfigBox(ConfigBox box) { box_ = std::move(box); }
    // The connection takes the Config box's place now; a port text that is
    // no port is refused and changes nothing.
    void useConfigBox();
    // Disconnects, then connects where the Config box shows; a port text that
    // is no port is refused before anything changes.
    void ConnectToDatabase(bool connect);
    // Ends the session without telling anyone (the window is closing).
    void close();
    // "db (host h, port p)": where the connection goes.
    std::string placeText() const;
    // A rows of the working table are shown (a load succeeded and the grid
    // has not been closed since).
    bool loaded() const { return ZQuery2.active(); }

    // ---- Statement runner -------------------------------------------------
    void DoSqlQuery(db::Dataset* dataset, const std::string& text);
    void DoSqlBatch(db::Dataset* dataset, const std::vector<std::string>& texts,
                    const std::function<void(std::size_t)>& onResult = {});
    void DoSqlScript(db::Dataset* dataset, const std::vector<std::string>& texts);
    void AddLog(const std::string& text) { log.add(text); }

    // ---- Load -------------------------------------------------------------
    // Takes the working table's lock; when another copy of the tool holds
    // it, the question to ask before loading over its table (the lock is then
    // not taken).
    std::optional<std::string> claimWorkingTable();
    void GetSmtpSettings(const settings::LoadProgress& progress);

    // After an operation failed: the grid re-read where the link allows.
    void rereadGrid();

    // ---- Grid -------------------------------------------------------------
    // The focused row of the grid's dataset, and what the editors show of it.
    struct Row {
        std::int32_t entity = 0;
        StoredSettings stored;
        EditorFill fill;
    };
    Row currentRow() const;
    // Writes one cell's new value (nothing: NULL) to the working table,
    // converted for its company. On failure the edit stays pending and the
    // error is thrown.
    void editCell(int row, int field, std::optional<std::string> value);
    void writePendingEdits();
    // Check All / UnCheck All.
    void checkAll(bool tick);
    // Ticks or unticks exactly these companies.
    void tickCompanies(std::vector<std::int32_t> entities, bool tick);
    // Ticks exactly these companies and unticks every other one.
    void tickOnly(const std::vector<std::int32_t>& entities);
    // The ticked rows as the grid shows them, a tick not yet written included.
    std::vector<settings::SmtpStuffRow> tickedRows();

    // ---- Apply ------------------------------------------------------------
    // The statement for `entity` as the editors give it, and as it is shown.
    db::Statement applyStatement(ApplyKind kind, std::int32_t entity, const EditorValues& now);
    void ApplyAllSettings(int entity, const EditorValues& now);
    void ApplyServerSettings(int entity, const EditorValues& now);
    void ApplyDefaultValues(int entity, const EditorValues& now);
    // Throws when there is nothing to apply: no company focused, or no
    // "Y/N" box ticked for the default values of the ticked companies.
    void requireApply(ApplyKind kind, const EditorValues& now, bool toCurrent) const;
    // "Apply Settings to Current Record": the focused company.
    void applyToCurrent(ApplyKind kind, const EditorValues& now);
    // "Apply to ALL Checked": every ticked company in one pipeline.
    void applyToTicked(ApplyKind kind, const EditorValues& now);

    // ---- Write-back -------------------------------------------------------
    // What the write-back would send for every ticked company; sends nothing.
    std::vector<PlannedCompany> plannedWriteBack();
    void WriteEntityToggles(int entity);
    // Reads the planned companies' stored toggles (one logged select) and
    // compares them with what would be sent.
    WriteBackPreview previewWriteBack(const std::vector<PlannedCompany>& planned);
    // Sends every planned company in one pipeline and one transaction,
    // guarded by the working table's identity at this session's load, and
    // records what took effect against what `preview` read.
    void writeBack(std::vector<PlannedCompany> planned, const WriteBackPreview& preview);

    // ---- History ----------------------------------------------------------
    // A restore of a past write-back, against the store as it is now (one
    // logged select of those companies' toggles).
    WriteBackPreview previewRestore(const HistoryRecord& record);
    // Writes a restore's included changes in one pipeline and one transaction,
    // and records it.
    void restore(const WriteBackPreview& restore, const HistoryRecord& restored);

private:
    void afterConnect();
    void afterDisconnect();
    // The stored SMTP toggles of these companies: one logged select.
    template <typename Companies>
    std::vector<StoredToggle> readToggles(const Companies& companies);
    // False, after telling so, for no dataset.
    bool named(const db::Dataset* dataset);
    // Before an action: edits not yet written are, and a grid left stale by a
    // lost link is re-read.
    void prepareAction();
    // Writes pending edits first, runs a statement of the ticks, re-reads the grid.
    void setTicks(const std::string& statement);
    // Runs an apply statement for one company, logged in its shown form.
    void applyTo(ApplyKind kind, std::int32_t entity, const EditorValues& now);
    // Sends on ZQuery3 in one pipeline and logs the statements' shown forms.
    void sendBatch(const std::vector<std::string>& texts, const db::ShownAs& shown);
    // Sends a batch of companies, then puts what took effect in the history
    // (`record` from how many companies took effect) and tells the status.
    void sendAndRecord(CompanyStatements batch, std::string_view nothingDone,
                       const std::function<HistoryRecord(std::size_t committed)>& record);

    ConfigBox box_;
    std::vector<PlannedCompany> pendingWriteBack_;
    bool gridStale_ = false;       // a lost link kept the grid from re-reading after a change
    bool holdsTableLock_ = false;  // this session holds the working table's lock
    std::string tableId_;          // the working table's identity at this session's load
};

// The rows of a dataset over smtp_stuff whose entity is `entity`, or -1.
int rowOfEntity(const db::Dataset& dataset, std::optional<std::int32_t> entity);

}  // namespace editing
