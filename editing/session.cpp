/*
 * Runs each operation of the SMTP settings tool over one connection and three datasets: ZQuery1
 * serves the load and the reads, ZQuery2 holds the grid's rows, and ZQuery3 takes every other
 * statement. A grid edit that fails stays in pending_. prepareAction writes those edits before
 * each apply and each write-back plan, and re-reads a grid that a lost link left stale. The
 * connection's hooks log each connect and disconnect, take the working table's lock again after a
 * lost link, and drop the lock flag when the session ends. Write-backs and restores go out as one
 * batch through sendAndRecord, which records what committed in the history and reports a status
 * line.
 */
#include "session.h"

#include "activity/os_user.h"
#include "db/errors.h"
#include "db/text_number.h"
#include "editing/shown_companies.h"
#include "editing/walk.h"
#include "editing/write_back.h"
#include "settings/load_statements.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace editing {

// Scans the rows in order and returns the first whose entity text parses to `entity`, passing over
// rows with a NULL entity. For rows with entities "3" and "7" and entity 7, the result is 1. No
// entity, or a closed dataset, gives -1 without reading any row.
int rowOfEntity(const db::Dataset& dataset, std::optional<std::int32_t> entity)
{
    if (!entity || !dataset.active())
        return -1;
    const int field = dataset.fieldIndex(settings::kEntityColumn);
    for (int r = 0, n = dataset.recordCount(); r < n; ++r)
        if (const auto v = dataset.value(r, field); v && db::parseInt32(*v) == entity)
            return r;
    return -1;
}

// ZQuery2 and ZQuery3 are bound here and both start on the grid's select; ZQuery1 is bound only in
// ConnectToDatabase.
Session::Session(activity::Clock clock) : log_(std::move(clock))
{
    ZConnection1.bind(ZQuery2);
    ZConnection1.bind(ZQuery3);
    ZQuery2.sql = "select * from smtp_stuff order by _entity";
    ZQuery3.sql = "select * from smtp_stuff order by _entity";
    ZConnection1.afterConnect = [this] { afterConnect(); };
    ZConnection1.afterDisconnect = [this] { afterDisconnect(); };
    ZQuery2.onReset = [this] { gridReset(); };
    // A connect on demand takes the Config box's place only while no rows are shown. A link lost
    // under a loaded grid therefore comes back to where those rows were read, not to a box edited
    // since.
    runner_.beforeConnect = [this] {
        if (!loaded())
            useConfigBox();
    };
}

Session::~Session()
{
    // ZConnection1 is declared first and so is destroyed last; with its hooks cleared, nothing it
    // does then can call into log_ or the other members already gone.
    ZConnection1.afterConnect = nullptr;
    ZConnection1.afterDisconnect = nullptr;
}

// ---- Connection --------------------------------------------------------------

void Session::useConfigBox()
{
    const std::int32_t port = db::parsePort(box_.port);  // first: a bad port changes nothing
    ZConnection1.hostName = box_.host;
    ZConnection1.database = box_.database;
    ZConnection1.user = box_.user;
    ZConnection1.password = box_.password;
    ZConnection1.port = port;
    ZConnection1.protocol = box_.protocol;
}

void Session::startAtConfigBox()
{
    try {
        useConfigBox();
    } catch (const db::DbError&) {
        // parsePort throws before any field is assigned, so the host, database, user and password
        // stay as they were and only the port becomes 0.
        ZConnection1.port = 0;
    }
}

void Session::ConnectToDatabase(bool connect)
{
    // The old session always ends first, even on a reconnect, so a throw from useConfigBox below
    // leaves the tool disconnected rather than still on the old place.
    ZConnection1.setConnected(false);
    tableId_.clear();  // the grid is closed: nothing of this session to guard any more
    if (!connect)
        return;
    useConfigBox();
    ZConnection1.setConnected(true);
    ZConnection1.bind(ZQuery1);
    ZConnection1.bind(ZQuery2);
}

void Session::close()
{
    // Cleared first so that this disconnect neither logs nor calls onDisconnected.
    ZConnection1.afterDisconnect = nullptr;
    ZConnection1.setConnected(false);
}

bool Session::connected() const
{
    return ZConnection1.connected();
}

Place Session::place() const
{
    return {ZConnection1.hostName, ZConnection1.database, ZConnection1.user, ZConnection1.port};
}

std::string Session::placeText() const
{
    // Port 0 is shown as 5432, the PostgreSQL default, and an empty host as "the default":
    // database "crm", host "", port 0 gives "crm (host the default, port 5432)".
    return ZConnection1.database + " (host " + (ZConnection1.hostName.empty() ? "the default" : ZConnection1.hostName)
         + ", port " + std::to_string(ZConnection1.port == 0 ? 5432 : ZConnection1.port) + ")";
}

void Session::afterConnect()
{
    // A Config box edited since shows another place: the log names this one.
    log_.add("Connected To : " + placeText());
    // Back after a lost link with this session's table: the lock went with
    // the old session, so another copy would load over the table without asking.
    if (!tableId_.empty() && !holdsTableLock_) {
        try {
            // A throw leaves holdsTableLock_ false, so the next claimWorkingTable tries for the
            // lock again.
            holdsTableLock_ = settings::tryLockWorkingTable(ZQuery1, runner_);
        } catch (...) {
            // the action that connected meets the same trouble and tells it
        }
    }
    if (onConnected)
        onConnected();
}

void Session::afterDisconnect()
{
    log_.add("Disconnected From : " + ZConnection1.database);
    holdsTableLock_ = false;  // a session's advisory lock ends with it
    if (onDisconnected)
        onDisconnected();
}

// ---- Statement runner --------------------------------------------------------

bool Session::named(const db::Dataset* dataset)
{
    // With no inform set, a missing dataset is still refused, only silently.
    if (!dataset && inform)
        inform("DoSqlQuery - nil query");
    return dataset != nullptr;
}

void Session::DoSqlQuery(db::Dataset* dataset, const std::string& text)
{
    if (named(dataset))
        runner_.query(*dataset, text);
}

// ---- Load --------------------------------------------------------------------

std::optional<std::string> Session::claimWorkingTable()
{
    // The lock counts as held only while connected, because afterDisconnect drops the flag when
    // the session ends.
    if (holdsTableLock_ && ZConnection1.connected())
        return std::nullopt;
    // No result means this session now holds the lock; otherwise the result names the copy that
    // holds it, and holdsTableLock_ stays false.
    const auto other = settings::lockWorkingTable(ZQuery1, runner_);
    holdsTableLock_ = !other;
    if (!other)
        return std::nullopt;
    // A start time of 0 or less is put into words instead of formatted. The message is a question
    // for the caller to ask; nothing is loaded here.
    const std::string since = other->since > 0 ? activity::timestamp(activity::localTime(other->since)).substr(0, 19)
                                               : std::string("an unknown time");
    return "Another copy of SMTP Settings is working on this database (from " + other->host + " since " + since
         + "). Loading replaces its working table and its applied changes that are not written yet.";
}

void Session::GetSmtpSettings(const settings::LoadProgress& progress)
{
    // Cells not yet written belong to the table the load replaces.
    pending_.clear();
    tableId_.clear();  // a load that fails has still rebuilt the table: no identity to guard
    tableId_ = settings::loadSmtpSettings(runner_, ZQuery1, ZQuery2, progress);
    // Reached only when the load returns, so a failed load leaves gridStale_ as it was.
    gridStale_ = false;
}

bool Session::loaded() const
{
    return ZQuery2.active();
}

void Session::observeGrid(GridObserver observer)
{
    // The cursor and value hooks go straight to the dataset. The reset hook is called from
    // gridReset only after pending_ is pruned, so the view never sees edits of a table it no
    // longer shows.
    gridObserver_ = std::move(observer);
    ZQuery2.onMove = gridObserver_.moved;
    ZQuery2.onValue = gridObserver_.valueTaken;
}

void Session::gridReset()
{
    // Edits are kept by company: rows without one (closed, or not the working
    // table's) leave nothing to write them to.
    bool byCompany = false;
    // A closed dataset has zero fields and so clears every pending edit; the scan stops at the
    // first field named as the entity column.
    for (int f = 0, n = ZQuery2.active() ? ZQuery2.fieldCount() : 0; f < n && !byCompany; ++f)
        byCompany = settings::sameName(ZQuery2.fieldName(f), settings::kEntityColumn);
    if (!byCompany)
        pending_.clear();
    if (gridObserver_.reset)
        gridObserver_.reset();
}

void Session::moveGridTo(int row)
{
    ZQuery2.moveTo(row);
}

void Session::refreshGrid()
{
    ZQuery2.refresh();
}

void Session::rereadGrid()
{
    // Without a link nothing is read: a grid that shows rows is marked stale, and prepareAction
    // refreshes it later.
    if (!ZConnection1.connected()) {
        gridStale_ = ZQuery2.active();
        return;
    }
    // A failed load can leave the grid's dataset on an update; that is never run again.
    const bool onGridQuery = ZQuery2.sql.rfind("select * from smtp_stuff", 0) == 0;
    if (ZQuery2.active() && onGridQuery) {
        ZQuery2.refresh();
    } else if (ZQuery2.connection()) {
        ZQuery2.close();
        ZQuery2.sql = settings::kGridQuery;
        ZQuery2.open();
    }
    // Also reached when no connection is bound to the dataset and neither branch ran.
    gridStale_ = false;
}

void Session::prepareAction()
{
    writePendingEdits();  // a tick the grid shows is a tick the action sees
    // Ticks and values must be the working table's, not what a lost link left shown.
    if (gridStale_ && ZQuery2.active()) {
        ZQuery2.refresh();
        gridStale_ = false;
    }
}

// ---- Grid --------------------------------------------------------------------

Session::Row Session::currentRow() const
{
    Row row;
    row.entity = ZQuery2.asInteger(settings::kEntityColumn);
    // recNo serves as the row index for the stored settings of the cursor's row.
    row.stored = storedSettings(ZQuery2, ZQuery2.recNo());
    row.fill = editorFill(row.stored);
    return row;
}

std::optional<std::string> Session::focusedDescription() const
{
    // Gives nothing when no company is focused, when no rows are shown, or when the focused
    // company is not among them.
    const int row = rowOfEntity(ZQuery2, focus_.entity());
    if (row < 0)
        return std::nullopt;
    return ZQuery2.text(row, ZQuery2.fieldIndex(settings::kDescriptionColumn));
}

void Session::editCell(int row, int field, std::optional<std::string> value)
{
    // The table has no key: the entity names the row.
    const auto entity = ZQuery2.value(row, ZQuery2.fieldIndex(settings::kEntityColumn));
    if (!entity)
        throw db::DbError("ZQuery2: the row has no entity and cannot be changed");
    // The key keeps the entity text as stored, so a re-read of the same table finds the edit by
    // company, not by row number.
    PendingEdits::Key key{std::string(*entity), field};
    const auto n = db::parseInt32(*entity);
    // The typed text is kept before cellForStore converts it; a failure leaves this text pending,
    // and the grid shows it marked.
    const std::optional<std::string> given = value;
    try {
        if (value)
            value = cellForStore(ZQuery2, row, field, *value);
        // Example: row 2 with entity "15", field 4, value "yes". cellForStore gives the stored
        // form and the update runs on ZQuery3; if either throws, pending_ holds {"15", 4} with
        // "yes" and the error goes on to the caller.
        DoSqlQuery(&ZQuery3, gridEditStatement(ZQuery2.fieldName(field), value, n.value_or(0)));
    } catch (...) {
        // Shown as given, marked, until it is written.
        pending_.keep(std::move(key), given);
        throw;
    }
    // Only after the write succeeds does the pending mark go and the grid take the stored form.
    pending_.drop(key);
    ZQuery2.setValue(row, field, value);
    const auto* setting = settings::matchToggle(ZQuery2.fieldName(field));
    // Only a toggle column of the focused company's row reaches the editors; other fields and rows
    // change the grid alone.
    if (setting && focus_.has() && n == focus_.entity()) {
        focus_.storedChanged(setting->setting, std::move(value));
        if (onFocusedSettingChanged)
            onFocusedSettingChanged(setting->setting);
    }
}

void Session::revertCell(int row, int field)
{
    // Only the pending mark goes; neither the table nor the grid's value is touched, and a row
    // with a NULL entity has nothing to drop.
    if (const auto entity = ZQuery2.value(row, ZQuery2.fieldIndex(settings::kEntityColumn)))
        pending_.drop({std::string(*entity), field});
}

void Session::writePendingEdits()
{
    // first() returns a copy, so key and value stay valid after editCell or drop erases the entry.
    // Each pass either removes the first entry or throws out of the loop, so the loop ends.
    while (const auto edit = pending_.first()) {
        const auto& [key, value] = *edit;
        const int row = rowOfEntity(ZQuery2, db::parseInt32(key.entity));
        if (row < 0) {
            pending_.drop(key);  // the company is gone from the table
            continue;
        }
        // A failure keeps it, and the rest, pending_.
        editCell(row, key.field, value);
    }
}

void Session::setTicks(const std::string& statement)
{
    writePendingEdits();  // else a tick not yet written would outlive it
    DoSqlQuery(&ZQuery3, statement);
    // Re-read so that the grid shows the ticks the statement set.
    ZQuery2.refresh();
}

void Session::checkAll(bool tick)
{
    setTicks(std::string(tick ? kCheckAll : kUnCheckAll));
}

void Session::tickCompanies(std::vector<std::int32_t> entities, bool tick)
{
    setTicks(tickCompaniesStatement(std::move(entities), tick));
}

void Session::tickOnly(const std::vector<std::int32_t>& entities)
{
    setTicks(tickOnlyStatement(entities));
}

std::vector<settings::SmtpStuffRow> Session::tickedRows()
{
    // Checked before pending edits are written, so nothing is sent when nothing is loaded.
    if (!ZQuery2.active())
        throw db::DbError("No companies are loaded: press \"Get SMTP Settings\" and tick rows first");
    writePendingEdits();  // a tick shown but not yet written counts too
    std::vector<settings::SmtpStuffRow> rows;
    const int update = ZQuery2.fieldIndex(settings::kTickColumn), entity = ZQuery2.fieldIndex(settings::kEntityColumn),
              name = ZQuery2.fieldIndex(settings::kDescriptionColumn);
    for (int r = 0, n = ZQuery2.recordCount(); r < n; ++r) {
        // Only the text "t" counts as ticked; a NULL tick is skipped like an unticked one.
        if (ZQuery2.value(r, update) != "t")
            continue;
        settings::SmtpStuffRow row;
        row.entity = db::parseInt32(ZQuery2.text(r, entity));
        // A NULL description leaves mpynaam empty.
        if (const auto v = ZQuery2.value(r, name))
            row.mpynaam = std::string(*v);
        row.update = true;
        row.settings = storedSettings(ZQuery2, r);
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- Apply -------------------------------------------------------------------

db::Statement Session::applyStatement(ApplyKind kind, std::int32_t entity, const EditorValues& now)
{
    // Typed text takes the target company's encoding and line breaks.
    const ApplyValues values = focus_.entity() == entity
                                   ? focus_.applyValues(now)
                                   : focus_.applyValues(now, storedSettingsOf(ZQuery2, entity));
    // One composer is called twice, on the real values and on their shown form, so both texts come
    // from the same builder with the same entity and server version.
    std::function<std::optional<std::string>(const ApplyValues&)> compose;
    switch (kind) {
    case ApplyKind::AllSettings:
        compose = [&](const ApplyValues& v) { return applyAllStatement(v, entity); };
        break;
    case ApplyKind::ServerSettings:
        compose = [&](const ApplyValues& v) { return applyServerStatement(v, entity); };
        break;
    case ApplyKind::DefaultValues:
        // The connect must come first: the version is read once, captured when the lambda is made,
        // and used by both calls.
        runner_.connectFor(ZQuery3);  // the one-box form depends on the server's version
        compose = [&, version = ZConnection1.serverVersion()](const ApplyValues& v) {
            return applyDefaultsStatement(v, entity, version);
        };
        break;
    }
    auto text = compose(values);
    // A composer that gives nothing throws the same kNoDefaultChosen message that requireApply
    // uses.
    if (!text)
        throw db::DbError(std::string(kNoDefaultChosen));
    db::Statement statement{std::move(*text), {}};
    // The shown form is kept only when it differs from the text; otherwise shown stays empty.
    if (auto shown = compose(shownValues(values)); shown != statement.text)
        statement.shown = std::move(*shown);
    return statement;
}

void Session::ApplyAllSettings(int entity, const EditorValues& now)
{
    applyToEntity(ApplyKind::AllSettings, entity, now);
}

void Session::ApplyServerSettings(int entity, const EditorValues& now)
{
    applyToEntity(ApplyKind::ServerSettings, entity, now);
}

void Session::ApplyDefaultValues(int entity, const EditorValues& now)
{
    applyToEntity(ApplyKind::DefaultValues, entity, now);
}

void Session::applyToEntity(ApplyKind kind, std::int32_t entity, const EditorValues& now)
{
    // Checked before prepareAction, so a refused apply writes no pending edits. No focus is
    // required, so any entity can be the target.
    requireApply(kind, now, false);
    prepareAction();
    const auto st = applyStatement(kind, entity, now);
    runner_.query(ZQuery3, st.text, st.shown);
    // Re-read so that the grid shows what the statement changed.
    ZQuery2.refresh();
}

void Session::sendBatch(const std::vector<std::string>& texts, const db::ShownAs& shown)
{
    runner_.batch(ZQuery3, texts, {}, shown);
}

void Session::requireApply(ApplyKind kind, const EditorValues& now, bool toCurrent) const
{
    if (toCurrent && !focus_.has())
        throw db::DbError("No company is selected: press \"Get SMTP Settings\" and pick a row in the grid first");
    // For the default values at least one "Y/N" box must be ticked; when all are false, this
    // throws.
    if (kind == ApplyKind::DefaultValues
        && std::none_of(now.yn.begin(), now.yn.end(), [](bool ticked) { return ticked; }))
        throw db::DbError(std::string(kNoDefaultChosen));
}

void Session::applyToCurrent(ApplyKind kind, const EditorValues& now)
{
    // This check includes the focus, so focus_.entity() below has a value; applyToEntity then
    // checks again without it.
    requireApply(kind, now, true);
    applyToEntity(kind, *focus_.entity(), now);
}

void Session::applyToTicked(ApplyKind kind, const EditorValues& now)
{
    requireApply(kind, now, false);
    prepareAction();
    // One call builds a statement for each ticked company and sends them all through sendBatch as
    // one pipeline.
    editing::applyToTicked(
        ZQuery2, [&](std::int32_t e) { return applyStatement(kind, e, now); },
        [this](const std::vector<std::string>& texts, const db::ShownAs& shown) { sendBatch(texts, shown); });
    ZQuery2.refresh();
}

// ---- Write-back --------------------------------------------------------------

std::vector<PlannedCompany> Session::plannedWriteBack()
{
    // Pending edits are written first, so the walk sees the ticks the grid shows.
    prepareAction();
    pendingWriteBack_.clear();
    walkTicked(ZQuery2, [this](std::int32_t e) { WriteEntityToggles(e); });
    // Each ticked company appends to pendingWriteBack_; exchange hands the list back and leaves
    // the member empty for the next plan.
    return std::exchange(pendingWriteBack_, {});
}

void Session::WriteEntityToggles(int entity)
{
    // Collected, so that every ticked company goes in one pipeline and one commit.
    pendingWriteBack_.push_back(editing::plannedWriteBack(ZQuery2, entity));
}

template <typename Companies>
std::vector<StoredToggle> Session::readToggles(const Companies& companies)
{
    // Companies is any range whose elements have an entity: PlannedCompany for a write-back, the
    // record's companies for a restore. All of them go into one select on ZQuery1.
    std::vector<std::int32_t> entities;
    for (const auto& company : companies)
        entities.push_back(company.entity);
    DoSqlQuery(&ZQuery1, currentTogglesQuery(entities));
    return readStoredToggles(ZQuery1);
}

WriteBackPreview Session::previewWriteBack(const std::vector<PlannedCompany>& planned)
{
    return editing::previewWriteBack(planned, readToggles(planned));
}

// When tableId_ is empty, after a failed load or a ConnectToDatabase, the batch starts with no
// guard.
void Session::writeBack(std::vector<PlannedCompany> planned, const WriteBackPreview& preview)
{
    // Another copy's load since ours replaced the rows the grid shows: the
    // guard, in the same transaction, then fails the whole pipeline.
    CompanyStatements batch(tableId_.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{settings::tableGuard(tableId_)});
    for (const auto& company : planned)
        batch.add(company.entity, company.description.value_or(""), writeBackStatements(company));
    try {
        sendAndRecord(std::move(batch), "Nothing of the write-back was written.",
                      [&](std::size_t committed) { return writeBackRecord(preview, planned, committed); });
    } catch (const db::DbError& e) {
        // Only the table-rebuilt SQL state on a link that held is reworded, with the original
        // error passed as the cause; every other failure goes on unchanged.
        if (e.linkLost() || e.sqlState() != settings::kTableRebuiltState)
            throw;
        throw db::DbError("The working table smtp_stuff was rebuilt by another session (another copy of SMTP "
                          "Settings pressed \"Get SMTP Settings\") since this window loaded it: nothing was "
                          "written. Press \"Get SMTP Settings\" to load it again",
                          e);
    }
}

WriteBackPreview Session::previewRestore(const HistoryRecord& record)
{
    return restorePreview(record, readToggles(record.companies));
}

void Session::restore(const WriteBackPreview& plan, const HistoryRecord& restored)
{
    // The values come from the history, not from the grid: no guard of the working table.
    CompanyStatements batch;
    for (const auto& company : plan.companies) {
        std::vector<db::Statement> calls;
        for (auto& call : restoreCalls(company))
            calls.push_back({std::move(call), {}});
        // A company with no restore calls is left out of the batch, and so out of the company
        // count.
        if (!calls.empty())
            batch.add(company.entity, company.description.value_or(""), std::move(calls));
    }
    sendAndRecord(std::move(batch), "Nothing of the restore was written.",
                  [&](std::size_t committed) { return restoreRecord(plan, committed, restored); });
}

void Session::sendAndRecord(CompanyStatements batch, std::string_view nothingDone,
                            const std::function<HistoryRecord(std::size_t)>& record)
{
    // Statements of each company, to count those that took effect.
    std::vector<std::size_t> firsts;
    for (const auto& c : batch.companies)
        firsts.push_back(c.first);
    firsts.push_back(batch.statements.size());
    const std::size_t prelude = batch.prelude;
    const auto started = std::chrono::steady_clock::now();
    std::size_t committed = 0;
    // Runs after both success and failure, so companies committed before a throw are still
    // recorded; with none committed, nothing is recorded or reported.
    auto finish = [&] {
        if (committed == 0)
            return;
        // The caller's builder sets the record's kind; the lines below fill the rest from the
        // connection and the clock.
        HistoryRecord r = record(committed);
        r.when = activity::isoTimestampNow();
        r.osUser = activity::operatingSystemUser();
        r.dbUser = ZConnection1.sessionUser();
        r.database = ZConnection1.database;
        r.host = ZConnection1.hostName;
        r.port = ZConnection1.port;
        // firsts holds each company's first statement index and, last, the batch's end, so
        // firsts[k] - firsts[0] counts the statements of the first k companies. With prelude 1 and
        // firsts [1, 4, 6], one committed company gives 1 + 3 = 4 statements and two give 1 + 5 =
        // 6.
        r.statements = prelude + (firsts[committed] - firsts[0]);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool restoring = r.kind == "restore";
        std::string status = (restoring ? "Restored at " : "Written at ") + activity::timestamp(log_.clock()).substr(11, 8)
                           + ": " + std::to_string(committed) + (committed == 1 ? " company" : " companies") + ", "
                           + std::to_string(r.statements) + (r.statements == 1 ? " statement" : " statements");
        bool recorded = false;
        try {
            // A missing store is handled like a failed append: the status says the record could
            // not be written, and recorded stays false.
            if (!history)
                throw std::runtime_error("no history is kept here");
            history->append(r);
            recorded = true;
            status += "; recorded in the history";
        } catch (const std::exception& e) {
            // An append failure is logged and reported but not thrown, because the statements are
            // already committed.
            log_.add("The history's record of this write could not be written: " + std::string(e.what()));
            status += "; its record could not be written to the history: " + std::string(e.what());
        }
        if (restoring)
            status += " (\"Get SMTP Settings\" shows it in the grid)";
        if (onStatus)
            onStatus(status, recorded);
    };
    try {
        // committed is passed by pointer, so finish reads whatever count sendByCompany set,
        // including when it throws.
        sendByCompany(
            std::move(batch),
            [this](const std::vector<std::string>& texts, const db::ShownAs& shown) { sendBatch(texts, shown); },
            nothingDone, &committed);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace editing
