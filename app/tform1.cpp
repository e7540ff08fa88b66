#include "tform1.h"

#include "app/config_store.h"
#include "app/detail_editors.h"
#include "app/form_helpers.h"
#include "app/mail_check_wiring.h"
#include "db/errors.h"
#include "db/text_encoding.h"
#include "db/text_number.h"
#include "editing/walk.h"
#include "editing/write_back.h"
#include "settings/load.h"
#include "settings/load_statements.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>

using editing::GridColumn;
using namespace app::form;

// ---- Log -------------------------------------------------------------------

void TForm1::AddLog(const std::string& text) { log_->add(text); }

void TForm1::AddLogs(std::string_view prefix, const std::vector<std::string>& texts) { log_->addMany(prefix, texts); }

void TForm1::flushLog() { log_->flush(); }

void TForm1::saveLogAs()
{
    log_->flush();  // the file holds what the memo shows
    if (const QString path = chooseLogFile(); !path.isEmpty())
        log_->saveAs(path);
}

// ---- Connection ------------------------------------------------------------

void TForm1::Button3Click()
{
    ConnectToDatabase(!ZConnection1.connected());
}

void TForm1::ConnectToDatabase(bool connect)
{
    ZConnection1.setConnected(false);
    tableId_.clear();  // the grid is closed: nothing of this window to guard any more
    if (!connect)
        return;
    copyConfigBox();
    ZConnection1.setConnected(true);
    ZConnection1.bind(ZQuery1);
    ZConnection1.bind(ZQuery2);
}

void TForm1::copyConfigBox()
{
    const std::int32_t port = db::parsePort(s(edit8->text()));  // first: a bad port changes nothing
    ZConnection1.hostName = s(edit1->text());
    ZConnection1.database = s(edit2->text());
    ZConnection1.user = s(edit6->text());
    ZConnection1.password = s(edit7->text());
    ZConnection1.port = port;
    ZConnection1.protocol = s(ComboBox1->currentText());
}

QString TForm1::connectionPlace() const
{
    return app::placeText(q(ZConnection1.database), q(ZConnection1.hostName), ZConnection1.port);
}

void TForm1::ZConnection1AfterConnect()
{
    cxLabel1->setText("Connected");
    colourLabel(cxLabel1, QColor(0, 128, 0));
    cxLabel1->setToolTip("Connected to " + connectionPlace() + " as " + q(ZConnection1.user));
    cxLabel1->repaint();
    Button3->setText("Disconnect");
    // A Config box edited since shows another place: the log names this one.
    AddLog("Connected To : " + s(connectionPlace()));
    app::rememberPlace({q(ZConnection1.hostName), q(ZConnection1.database), q(ZConnection1.user),
                        ZConnection1.port ? QString::number(ZConnection1.port) : QString()});
    // Back after a lost link with this window's table: the lock went with the
    // old session, so another copy would load over the table without asking.
    if (!tableId_.empty() && !holdsTableLock_) {
        try {
            holdsTableLock_ = settings::tryLockWorkingTable(ZQuery1, runner_);
        } catch (...) {
            // the action that connected meets the same trouble and tells it
        }
    }
}

void TForm1::ZConnection1AfterDisconnect()
{
    cxLabel1->setText("Disconnected");
    colourLabel(cxLabel1, QColor(255, 0, 0));
    cxLabel1->setToolTip("Disconnected from " + connectionPlace());
    cxLabel1->repaint();
    Button3->setText("Connect");
    AddLog("Disconnected From : " + ZConnection1.database);
    holdsTableLock_ = false;  // a session's advisory lock ends with it
    if (!ZQuery2.active())
        settleFocus(std::nullopt, Refill::Always, 0);
}

void TForm1::BitBtn1Click()
{
    ZConnection1.afterDisconnect = nullptr;
    ZConnection1.setConnected(false);
    exitRequested_ = true;
    QCoreApplication::quit();
}

// ---- Statement runner ------------------------------------------------------

void TForm1::DoSqlQuery(db::Dataset* dataset, const std::string& text)
{
    if (!dataset) {
        showMessage(applicationTitleText(), "DoSqlQuery - nil query", false);
        return;
    }
    db::Connection* conn = connectFor(*dataset);
    if (!conn)
        return;
    dataset->close();
    dataset->sql = text;
    dataset->open();
    AddLog(conn->database + " : " + text);
}

db::Connection* TForm1::connectFor(db::Dataset& dataset)
{
    if (!dataset.connection())
        ZConnection1.bind(dataset);
    db::Connection& conn = *dataset.connection();
    // While no load is shown, a connect on demand goes where the Config box
    // shows, as Connect does; with a load shown it stays on that load's
    // database, where its working table is.
    if (!conn.connected() && &conn == &ZConnection1 && !ZQuery2.active())
        copyConfigBox();
    if (!conn.connected())
        conn.connect();
    return conn.connected() ? &conn : nullptr;
}

void TForm1::DoSqlBatch(db::Dataset* dataset, const std::vector<std::string>& texts,
                        const std::function<void(std::size_t)>& onResult)
{
    runLogged(dataset, texts, [&](db::Dataset& d) { d.openBatch(texts, onResult); });
}

void TForm1::DoSqlScript(db::Dataset* dataset, const std::vector<std::string>& texts)
{
    runLogged(dataset, texts, [&](db::Dataset& d) { d.openScript(texts); });
}

void TForm1::runLogged(db::Dataset* dataset, const std::vector<std::string>& texts,
                       const std::function<void(db::Dataset&)>& open)
{
    if (!dataset) {
        showMessage(applicationTitleText(), "DoSqlQuery - nil query", false);
        return;
    }
    db::Connection* conn = connectFor(*dataset);
    if (!conn || texts.empty())
        return;
    dataset->close();
    open(*dataset);
    AddLogs(conn->database + " : ", texts);
}

// ---- Operations ------------------------------------------------------------

void TForm1::runOperation(const std::function<void()>& operation, Refill refill)
{
    const auto entity = focus_.entity();
    const int column = std::max(0, v_query->currentIndex().column());
    v_query->OnFocusedRecordChanged = nullptr;
    try {
        operation();
    } catch (...) {
        // The failure is what the user must see; the clean-up is best effort.
        try {
            rereadGrid();
        } catch (...) {
        }
        cxProgressBar1->setValue(0);
        cxProgressBar1->hide();
        try {
            settleFocus(entity, refill, column);
        } catch (...) {
        }
        throw;
    }
    settleFocus(entity, refill, column);
}

void TForm1::rereadGrid()
{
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
    gridStale_ = false;
}

void TForm1::writePendingEdits()
{
    DataSource1->writePending([this](int row, int field, std::optional<std::string>& value) {
        writeGridEdit(row, field, value);
    });
}

void TForm1::refreshIfStale()
{
    // Ticks and values must be the working table's, not what a lost link left shown.
    if (gridStale_ && ZQuery2.active()) {
        ZQuery2.refresh();
        gridStale_ = false;
    }
}

void TForm1::settleFocus(std::optional<std::int32_t> entity, Refill refill, int column)
{
    v_query->OnFocusedRecordChanged = nullptr;
    int row = -1;
    if (ZQuery2.active() && ZQuery2.recordCount() > 0) {
        const int entityField = ZQuery2.fieldIndex("_entity");
        for (int r = 0, n = ZQuery2.recordCount(); entity && r < n; ++r)
            if (db::parseInt32(ZQuery2.text(r, entityField)) == entity) {
                row = r;
                break;
            }
        if (row < 0)
            row = firstShownRow();  // never a company the find box hides
        if (row >= 0)
            ZQuery2.moveTo(row);
    }
    syncGridTo(row, column);
    v_query->OnFocusedRecordChanged = [this] { v_queryFocusedRecordChanged(); };
    if (row < 0) {
        focus_.clear();
        cxLabel2->clear();
        updateFindFocus();
        return;
    }
    const bool sameCompany = focus_.has() && db::parseInt32(ZQuery2.asText("_entity")) == focus_.entity();
    if (refill == Refill::Always || !sameCompany)
        v_queryFocusedRecordChanged();
    updateFindFocus();
}

void TForm1::cxButton1Click()
{
    GetSmtpSettings();
}

void TForm1::stepProgress()
{
    // Repainting costs far more than the step; only when the fill moves.
    const int max = cxProgressBar1->maximum();
    const int fill = max > 0 ? int(qint64(cxProgressBar1->value()) * cxProgressBar1->width() / max) : 0;
    if (fill != drawnFill_) {
        drawnFill_ = fill;
        flushLog();
        cxProgressBar1->repaint();
    }
}

void TForm1::GetSmtpSettings()
{
    runOperation(
        [this] {
            settings::LoadProgress progress;
            progress.started = [this](int rows) {
                cxProgressBar1->setMaximum(rows);
                cxProgressBar1->setValue(0);
                cxProgressBar1->show();
                drawnFill_ = -1;
                repaint();
            };
            progress.advanced = [this](int done) {
                cxProgressBar1->setValue(done);
                stepProgress();
            };
            if (!claimWorkingTable())
                return;
            // Cells not yet written belong to the table the load replaces.
            DataSource1->dropPending();
            tableId_.clear();  // a load that fails has still rebuilt the table: no identity to guard
            tableId_ = settings::loadSmtpSettings(ZConnection1, ZQuery1, ZQuery2, runner_, progress);
            gridStale_ = false;
            cxProgressBar1->setValue(0);
            cxProgressBar1->hide();
            v_query->fitColumnsToContents();
        },
        Refill::Always);
}

bool TForm1::claimWorkingTable()
{
    if (holdsTableLock_ && ZConnection1.connected())
        return true;
    const auto other = settings::lockWorkingTable(ZQuery1, runner_);
    holdsTableLock_ = !other;
    if (!other)
        return true;
    const QString since = other->since > 0
                              ? QDateTime::fromSecsSinceEpoch(other->since).toString("yyyy-MM-dd HH:mm:ss")
                              : QStringLiteral("an unknown time");
    return confirmLoadAnyway(
        QString("Another copy of SMTP Settings is working on this database (from %1 since %2). Loading replaces "
                "its working table and its applied changes that are not written yet.")
            .arg(q(other->host), since));
}

void TForm1::writeBackTicked(std::vector<editing::PlannedCompany> planned)
{
    // Another copy's load since ours replaced the rows this window shows: the
    // guard, in the same transaction, then fails the whole pipeline.
    std::vector<std::string> guard;
    if (!tableId_.empty())
        guard.push_back(settings::tableGuard(tableId_));
    try {
        editing::writeBack(std::move(planned), batchOn(ZQuery3), std::move(guard));
    } catch (const db::DbError& e) {
        if (e.linkLost() || std::string_view(e.what()).find(settings::kTableRebuilt) == std::string_view::npos)
            throw;
        throw db::DbError("The working table smtp_stuff was rebuilt by another session (another copy of SMTP "
                          "Settings pressed \"Get SMTP Settings\") since this window loaded it: nothing was "
                          "written. Press \"Get SMTP Settings\" to load it again");
    }
}

// ---- Grid and editors ------------------------------------------------------

void TForm1::onDatasetMoved(int row)
{
    // The grid's focus follows the dataset's cursor; while the editors do not
    // follow (an operation), the operation's end settles both at once.
    if (v_query->OnFocusedRecordChanged)
        syncGridTo(row, std::max(0, v_query->currentIndex().column()));
}

void TForm1::syncGridTo(int row, int column)
{
    // `row` is the dataset's; the grid shows it where the sort puts it, or
    // not at all when the find box hides it.
    const QModelIndex target = row < 0 ? QModelIndex() : GridFilter1->mapFromSource(DataSource1->index(row, column));
    const QModelIndex current = v_query->currentIndex();
    if (target.isValid() ? current.isValid() && current.row() == target.row() : !current.isValid())
        return;
    syncingGrid_ = true;
    if (!target.isValid())
        v_query->selectionModel()->clear();
    else
        v_query->selectionModel()->setCurrentIndex(target,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncingGrid_ = false;
}

void TForm1::onGridCurrentRowChanged(int row)
{
    if (syncingGrid_ || !ZQuery2.active())
        return;
    ZQuery2.moveTo(row);
    if (v_query->OnFocusedRecordChanged && ZQuery2.recordCount() > 0) {
        auto handler = v_query->OnFocusedRecordChanged;
        guarded(handler);
    }
}

void TForm1::showInEditors(const editing::EditorValues& v) { app::showInEditors(*this, v); }

void TForm1::v_queryFocusedRecordChanged()
{
    const std::int32_t entity = ZQuery2.asInteger("_entity");
    editing::StoredSettings stored = editing::storedSettings(ZQuery2, ZQuery2.recNo());
    const editing::EditorFill fill = editing::editorFill(stored);
    showInEditors(fill.values);
    // What the editors show after the fill, which may differ from the
    // stored text; untouched, they write back the stored value.
    focus_.filled(entity, std::move(stored), editorValues());
    cxLabel2->setText(q(focus_.label()));
    if (!fill.error.empty())
        throw db::DbError(fill.error);
}

bool TForm1::writeGridEdit(int row, int field, std::optional<std::string>& value)
{
    // The table has no key: the entity names the row.
    const auto entity = ZQuery2.value(row, ZQuery2.fieldIndex("_entity"));
    if (!entity)
        throw db::DbError("ZQuery2: the row has no entity and cannot be changed");
    const auto n = db::parseInt32(*entity);
    if (value)
        value = editing::cellForStore(ZQuery2, row, field, *value);
    // Like every other action, after a lost link the edit connects again.
    if (!ZConnection1.connected())
        ZConnection1.connect();
    ZConnection1.exec(editing::gridEditStatement(ZQuery2.fieldName(field), value, n.value_or(0)));
    // The TLS editor of the focused company follows, unless the user changed it.
    if (focus_.has() && n == focus_.entity() && field == ZQuery2.fieldIndex("SMTP_TLSType"))
        showInEditors(focus_.storedChanged(editing::TlsType, value, editorValues()));
    return true;
}

void TForm1::CheckAll1Click()
{
    runOperation(
        [this] {
            writePendingEdits();  // else a tick not yet written would outlive it
            DoSqlQuery(&ZQuery3, std::string(editing::kCheckAll));
            ZQuery2.refresh();
        },
        Refill::IfOtherCompany);
}

void TForm1::UnCheckAll1Click()
{
    runOperation(
        [this] {
            writePendingEdits();  // else a tick not yet written would outlive it
            DoSqlQuery(&ZQuery3, std::string(editing::kUnCheckAll));
            ZQuery2.refresh();
        },
        Refill::IfOtherCompany);
}

// ---- Apply -----------------------------------------------------------------

editing::EditorValues TForm1::editorValues() const { return app::editorValues(*this); }

editing::ApplyValues TForm1::applyValuesFor(std::int32_t entity) const
{
    // Typed text takes the target company's encoding and line breaks.
    if (focus_.entity() == entity)
        return focus_.applyValues(editorValues());
    return focus_.applyValues(editorValues(), editing::storedSettingsOf(ZQuery2, entity));
}

void TForm1::ApplyAllSettings(int entity)
{
    DoSqlQuery(&ZQuery3, allSettingsText(entity));
}

void TForm1::ApplyServerSettings(int entity)
{
    DoSqlQuery(&ZQuery3, serverSettingsText(entity));
}

void TForm1::ApplyDefaultValues(int entity)
{
    DoSqlQuery(&ZQuery3, defaultValuesText(entity));
}

std::string TForm1::allSettingsText(std::int32_t entity) const
{
    return editing::applyAllStatement(applyValuesFor(entity), entity);
}

std::string TForm1::serverSettingsText(std::int32_t entity) const
{
    return editing::applyServerStatement(applyValuesFor(entity), entity);
}

std::string TForm1::defaultValuesText(std::int32_t entity)
{
    if (!ZConnection1.connected())
        ZConnection1.connect();  // the one-box form depends on the server's version
    auto text = editing::applyDefaultsStatement(applyValuesFor(entity), entity, ZConnection1.serverVersion());
    if (!text)
        throw db::DbError(std::string(editing::kNoDefaultChosen));
    return std::move(*text);
}

std::string TForm1::StripTrailing(const std::string& text, const std::string& separator)
{
    return editing::StripTrailing(text, separator);
}

void TForm1::cxButton3Click()
{
    if (!focus_.has())
        throw db::DbError("No company is selected: press \"Get SMTP Settings\" and pick a row in the grid first");
    const std::int32_t entity = *focus_.entity();
    runOperation(
        [&] {
            writePendingEdits();
            refreshIfStale();
            ApplyAllSettings(entity);
            ZQuery2.refresh();
        },
        Refill::IfOtherCompany);
}

void TForm1::walk(const std::function<void()>& body)
{
    runOperation(
        [&] {
            // A tick the grid shows is a tick the walk sees.
            writePendingEdits();
            refreshIfStale();
            body();
            ZQuery2.refresh();
        },
        Refill::IfOtherCompany);
}

void TForm1::applyToTicked(const std::function<std::string(std::int32_t)>& compose)
{
    walk([&] { editing::applyToTicked(ZQuery2, compose, batchOn(ZQuery3)); });
}

editing::BatchSender TForm1::batchOn(db::Dataset& dataset)
{
    return [this, &dataset](const std::vector<std::string>& texts, const std::function<void(std::size_t)>& onResult) {
        DoSqlBatch(&dataset, texts, onResult);
    };
}

void TForm1::cxButton2Click() { applyToTicked([this](std::int32_t e) { return allSettingsText(e); }); }
void TForm1::cxButton5Click() { applyToTicked([this](std::int32_t e) { return serverSettingsText(e); }); }

void TForm1::cxButton6Click()
{
    const auto yn = editorValues().yn;
    if (std::none_of(yn.begin(), yn.end(), [](bool ticked) { return ticked; }))
        throw db::DbError(std::string(editing::kNoDefaultChosen));
    applyToTicked([this](std::int32_t e) { return defaultValuesText(e); });
}

// ---- Write-back ------------------------------------------------------------

void TForm1::cxButton4Click()
{
    pendingWriteBack_.clear();
    walk([this] {
        editing::walkTicked(ZQuery2, [this](std::int32_t e) { WriteEntityToggles(e); });
        auto planned = std::exchange(pendingWriteBack_, {});
        if (planned.empty() || !confirmWriteBack(planned))
            return;
        writeBackTicked(std::move(planned));
    });
}

bool TForm1::confirmWriteBack(const std::vector<editing::PlannedCompany>& planned)
{
    std::vector<std::int32_t> entities;
    for (const auto& company : planned)
        entities.push_back(company.entity);
    DoSqlQuery(&ZQuery1, editing::currentTogglesQuery(entities));
    const auto preview = editing::previewWriteBack(planned, editing::readStoredToggles(ZQuery1));
    const std::string stamp = app::timestamp(clock()).substr(0, 19);
    const std::string database = ZConnection1.database;
    editing::PreviewDialog dialog(
        preview, q(editing::callsText(planned)),
        [&] { return editing::undoScript(preview, database, stamp); }, q(editing::undoFileName(database, stamp)),
        this);
    app::MailCheckWiring(*this).offerCheck(dialog, planned);
    return runPreview(dialog);
}

void TForm1::WriteEntityToggles(int entity)
{
    // Collected, so that every ticked company goes in one pipeline and one commit.
    pendingWriteBack_.push_back(editing::plannedWriteBack(ZQuery2, entity));
}

// ---- Mail-server check -----------------------------------------------------

void TForm1::cxButton7Click() { app::MailCheckWiring(*this).checkEditors(); }
void TForm1::CheckMailServers1Click() { app::MailCheckWiring(*this).checkTicked(); }
