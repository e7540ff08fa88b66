#pragma once
// The working session behind the window. It keeps the connection, the three
// datasets, the statement runner, the activity log and the grid edits not yet
// written to itself; every operation of the tool is a method, and the window
// reads what it shows (the grid's rows, where it is connected, the focused
// company, the log) through a few more. No widget: tests drive it alone.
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

// Where the connection goes.
struct Place {
    std::string host, database, user;
    std::int32_t port = 0;
};

// What the grid's view hears of its dataset: rows replaced, cursor moved, a value taken.
struct GridObserver {
    std::function<void()> reset;
    std::function<void(int row)> moved;
    std::function<void(int row, int field)> valueTaken;
};

class Session {
public:
    explicit Session(activity::Clock clock = activity::localNow);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What the window is told; each may stay empty.
    std::function<void()> onConnected, onDisconnected;
    std::function<void(settings::Setting setting)> onFocusedSettingChanged;  // a grid edit of the focused company
    std::function<void(const std::string& status, bool recorded)> onStatus;  // after each write-back or restore
    std::function<void(const std::string& text)> inform;                    // a message that is no error
    HistoryStore* history = nullptr;  // where committed write-backs are recorded; none: they are not

    // ---- Connection: with no load shown, a connect on demand goes where the Config box shows
    void setConfigBox(ConfigBox box) { box_ = std::move(box); }
    void useConfigBox();      // a port text that is no port throws and changes nothing
    void startAtConfigBox();  // the same at start: such a port is left as no port, refused at the connect
    void ConnectToDatabase(bool connect);
    void close();  // ends the session without telling anyone (the window is closing)
    bool connected() const;
    Place place() const;
    std::string placeText() const;  // "db (host h, port p)"
    activity::ActivityLog& activityLog() { return log_; }
    const activity::ActivityLog& activityLog() const { return log_; }
    void AddLog(const std::string& text) { log_.add(text); }

    // ---- Load and grid
    std::optional<std::string> claimWorkingTable();  // the question to ask when another copy holds it
    void GetSmtpSettings(const settings::LoadProgress& progress);
    bool loaded() const;  // rows of the working table are shown
    const db::Dataset& grid() const { return ZQuery2; }  // the grid's rows
    const PendingEdits& pendingEdits() const { return pending_; }
    void observeGrid(GridObserver observer);
    void moveGridTo(int row);
    void refreshGrid();
    void rereadGrid();  // after a failure: the grid re-read where the link allows
    // The grid's current row, and what the editors show of it.
    struct Row { std::int32_t entity = 0; StoredSettings stored; EditorFill fill; };
    Row currentRow() const;
    FocusedCompany& focus() { return focus_; }
    const FocusedCompany& focus() const { return focus_; }
    std::optional<std::string> focusedDescription() const;  // "Description" of the focused company's row
    void editCell(int row, int field, std::optional<std::string> value);  // a failure keeps it pending, thrown
    void revertCell(int row, int field);  // typed back to what the table holds: nothing left to write
    void checkAll(bool tick);
    void tickCompanies(std::vector<std::int32_t> entities, bool tick);
    void tickOnly(const std::vector<std::int32_t>& entities);  // and unticks every other one
    std::vector<settings::SmtpStuffRow> tickedRows();          // as shown, unwritten ticks included

    // ---- Apply: each checks there is something to apply, writes pending edits first and re-reads the grid
    // Throws for nothing to apply: no company focused, or no "Y/N" box ticked for the default values.
    void requireApply(ApplyKind kind, const EditorValues& now, bool toCurrent) const;
    void ApplyAllSettings(int entity, const EditorValues& now);
    void ApplyServerSettings(int entity, const EditorValues& now);
    void ApplyDefaultValues(int entity, const EditorValues& now);
    void applyToCurrent(ApplyKind kind, const EditorValues& now);  // "Apply Settings to Current Record"
    void applyToTicked(ApplyKind kind, const EditorValues& now);   // "Apply to ALL Checked": one pipeline

    // ---- Write-back and history: one pipeline and one transaction each, recorded
    std::vector<PlannedCompany> plannedWriteBack();  // sends nothing
    WriteBackPreview previewWriteBack(const std::vector<PlannedCompany>& planned);
    void writeBack(std::vector<PlannedCompany> planned, const WriteBackPreview& preview);
    WriteBackPreview previewRestore(const HistoryRecord& record);
    void restore(const WriteBackPreview& restore, const HistoryRecord& restored);

private:
    friend struct SessionProbe;  // tests reach the connection and the datasets

    void afterConnect();
    void afterDisconnect();
    // The statement runner: runs one text on `dataset` and logs it.
    void DoSqlQuery(db::Dataset* dataset, const std::string& text);
    // False, after telling so, for no dataset.
    bool named(const db::Dataset* dataset);
    // The grid's dataset replaced its rows: edits of a table no longer shown go.
    void gridReset();
    void writePendingEdits();
    // Before an action: edits not yet written are, and a grid left stale by a
    // lost link is re-read.
    void prepareAction();
    // Writes pending edits first, runs a statement of the ticks, re-reads the grid.
    void setTicks(const std::string& statement);
    // Every apply to one company: the checks, pending edits, the statement, the re-read.
    void applyToEntity(ApplyKind kind, std::int32_t entity, const EditorValues& now);
    // The statement for `entity` as the editors give it, and as it is shown.
    db::Statement applyStatement(ApplyKind kind, std::int32_t entity, const EditorValues& now);
    // Collects the write-back's calls of one ticked company.
    void WriteEntityToggles(int entity);
    // The stored SMTP toggles of these companies: one logged select.
    template <typename Companies>
    std::vector<StoredToggle> readToggles(const Companies& companies);
    // Sends on ZQuery3 in one pipeline and logs the statements' shown forms.
    void sendBatch(const std::vector<std::string>& texts, const db::ShownAs& shown);
    // Sends a batch of companies, then puts what took effect in the history
    // (`record` from how many companies took effect) and tells the status.
    void sendAndRecord(CompanyStatements batch, std::string_view nothingDone,
                       const std::function<HistoryRecord(std::size_t committed)>& record);

    db::Connection ZConnection1{"ZConnection1"};
    db::Dataset ZQuery1{"ZQuery1"};  // the load's script and reads, the preview's read
    db::Dataset ZQuery2{"ZQuery2"};  // the grid's rows; the load's updates
    db::Dataset ZQuery3{"ZQuery3"};  // every other statement; never read
    activity::ActivityLog log_;
    db::Runner runner_{ZConnection1, log_};
    FocusedCompany focus_;    // "Selected Entity", the target of "Apply Settings to Current Record"
    PendingEdits pending_;    // grid edits not written yet; written before the next action
    GridObserver gridObserver_;
    ConfigBox box_;
    std::vector<PlannedCompany> pendingWriteBack_;
    bool gridStale_ = false;       // a lost link kept the grid from re-reading after a change
    bool holdsTableLock_ = false;  // this session holds the working table's lock
    std::string tableId_;          // the working table's identity at this session's load
};

// The rows of a dataset over smtp_stuff whose entity is `entity`, or -1.
int rowOfEntity(const db::Dataset& dataset, std::optional<std::int32_t> entity);

}  // namespace editing
