/*
 * Implements the main window's handlers for connecting, loading, ticking, applying, writing back
 * and checking mail servers. Each handler hands the work to the session, then brings the window
 * back in line with it. The loading, ticking, applying and write-back handlers go through
 * runOperation. It notes the focused company and grid column, stops the editors following the
 * grid, runs the work, and settles the focus back on that company however the work ends. Failures
 * escape to the caller. The session's connect and disconnect callbacks land in
 * ZConnection1AfterConnect and ZConnection1AfterDisconnect, which update the Config box's label
 * and button.
 */
#include "tform1.h"

#include "app/config_store.h"
#include "app/detail_editors.h"
#include "app/find_bar.h"
#include "app/form_helpers.h"
#include "app/grid_focus.h"
#include "app/history_wiring.h"
#include "app/log_panel.h"
#include "app/mail_check_wiring.h"
#include "db/errors.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using editing::ApplyKind;
using namespace app::form;

// ---- Connection ------------------------------------------------------------

void TForm1::Button3Click() { ConnectToDatabase(!session.connected()); }
// Button3Click passes the opposite of the current state, so the one button both connects and
// disconnects.
void TForm1::ConnectToDatabase(bool connect) { session.ConnectToDatabase(connect); }

void TForm1::ZConnection1AfterConnect()
{
    const editing::Place c = session.place();
    cxLabel1->setText("Connected");
    colourLabel(cxLabel1, QColor(0, 128, 0));
    cxLabel1->setToolTip("Connected to " + q(session.placeText()) + " as " + q(c.user));
    // Painted now rather than on the event loop's next pass, so the label is current even if more
    // work follows before the loop runs.
    cxLabel1->repaint();
    Button3->setText("Disconnect");
    // A port of 0 is remembered as empty text, so the next start's Config box shows no port rather
    // than 0; the password is not among what is remembered.
    app::rememberPlace({q(c.host), q(c.database), q(c.user), c.port ? QString::number(c.port) : QString()});
}

void TForm1::ZConnection1AfterDisconnect()
{
    cxLabel1->setText("Disconnected");
    colourLabel(cxLabel1, QColor(255, 0, 0));
    cxLabel1->setToolTip("Disconnected from " + q(session.placeText()));
    cxLabel1->repaint();
    Button3->setText("Connect");
    // With nothing loaded, the focus settles on no company, with a full refill, at column 0.
    if (!session.loaded())
        focus_->settle(std::nullopt, Refill::Always, 0);
}

void TForm1::BitBtn1Click()
{
    // exitRequested_ is set only after close() returns; if close() throws, closeEvent finds the
    // flag still false and keeps the window open.
    session.close();
    exitRequested_ = true;
    QCoreApplication::quit();
}

// ---- Operations ------------------------------------------------------------

void TForm1::runOperation(const std::function<void()>& operation, Refill refill)
{
    // Taken before the work, so the focus can return to the same company and column afterwards,
    // even when the work re-reads or reorders the grid.
    const auto entity = session.focus().entity();
    const int column = focus_->currentColumn();
    // Keeps the grid's moves during the work from refilling the editors.
    v_query->OnFocusedRecordChanged = nullptr;
    try {
        operation();
    } catch (...) {
        // The failure is what the user must see; the clean-up is best effort.
        try {
            // Each clean-up step swallows its own failure, so the operation's exception, not a
            // later one, is the one that reaches the caller.
            session.rereadGrid();
        } catch (...) {
        }
        cxProgressBar1->setValue(0);
        cxProgressBar1->hide();
        try {
            focus_->settle(entity, refill, column);
        } catch (...) {
        }
        // Rethrows the operation's own exception, which guarded then shows.
        throw;
    }
    focus_->settle(entity, refill, column);
}

void TForm1::cxButton1Click() { GetSmtpSettings(); }

void TForm1::GetSmtpSettings()
{
    runOperation(
        [this] {
            // A question means another copy's working table is in the way; declining returns
            // without loading, and runOperation still settles the focus.
            if (const auto question = session.claimWorkingTable(); question && !confirmLoadAnyway(q(*question)))
                return;
            settings::LoadProgress progress;
            progress.started = [this](int rows) {
                cxProgressBar1->setMaximum(rows);
                cxProgressBar1->setValue(0);
                cxProgressBar1->show();
                // Reset so the first advance always repaints, whatever fill the previous load left
                // behind.
                drawnFill_ = -1;
                repaint();
            };
            progress.advanced = [this](int done) {
                cxProgressBar1->setValue(done);
                stepProgress();
            };
            session.GetSmtpSettings(progress);
            cxProgressBar1->setValue(0);
            cxProgressBar1->hide();
            v_query->fitColumnsToContents();
        },
        Refill::Always);
}

void TForm1::stepProgress()
{
    // Repainting costs far more than the step; only when the fill moves.
    const int max = cxProgressBar1->maximum();
    // The fill in pixels, worked out in 64 bits so value times width cannot overflow. For example,
    // 1,000 of 2,000 rows on a 457-pixel bar gives 228, so there is at most one repaint per pixel
    // column rather than one per row.
    const int fill = max > 0 ? int(qint64(cxProgressBar1->value()) * cxProgressBar1->width() / max) : 0;
    if (fill != drawnFill_) {
        drawnFill_ = fill;
        log_->flush();
        cxProgressBar1->repaint();
    }
}

// ---- Grid and editors ------------------------------------------------------

void TForm1::v_queryFocusedRecordChanged()
{
    editing::Session::Row row = session.currentRow();
    // The editors are filled first, then the focus learns what they show, then the label is set; a
    // fill error is thrown last, so the window is already on the new row when the error is
    // reported.
    showInEditors(row.fill.values);
    // What the editors show after the fill, which may differ from the stored
    // text; untouched, they write back the stored value.
    session.focus().filled(row.entity, std::move(row.stored), editorValues());
    cxLabel2->setText(q(session.focus().label()));
    if (!row.fill.error.empty())
        throw db::DbError(row.fill.error);
}

editing::EditorValues TForm1::editorValues() const { return app::editorValues(*this); }
void TForm1::showInEditors(const editing::EditorValues& v) { app::showInEditors(*this, v); }

void TForm1::CheckAll1Click()
{
    runOperation([this] { session.checkAll(true); }, Refill::IfOtherCompany);
}

void TForm1::UnCheckAll1Click()
{
    runOperation([this] { session.checkAll(false); }, Refill::IfOtherCompany);
}

void TForm1::TickShown1Click() { find_->tickShown(true); }
void TForm1::UntickShown1Click() { find_->tickShown(false); }

// ---- Apply -----------------------------------------------------------------

// One company's apply, as the buttons' own: the grid re-read after, on the same company.
void TForm1::ApplyAllSettings(int entity)
{
    // Read before the work starts; the lambda takes it by reference, which stays valid because
    // runOperation runs the lambda before it returns.
    const editing::EditorValues now = editorValues();
    runOperation([&] { session.ApplyAllSettings(entity, now); }, Refill::IfOtherCompany);
}

void TForm1::ApplyServerSettings(int entity)
{
    const editing::EditorValues now = editorValues();
    runOperation([&] { session.ApplyServerSettings(entity, now); }, Refill::IfOtherCompany);
}

void TForm1::ApplyDefaultValues(int entity)
{
    const editing::EditorValues now = editorValues();
    runOperation([&] { session.ApplyDefaultValues(entity, now); }, Refill::IfOtherCompany);
}

namespace {

// "Apply Settings to Current Record" and the "Apply to ALL Checked" buttons.
void apply(TForm1& f, ApplyKind kind, bool toCurrent)
{
    const editing::EditorValues now = f.editorValues();
    // Nothing to apply sends nothing and re-reads nothing.
    f.session.requireApply(kind, now, toCurrent);
    f.runOperation(
        [&] {
            if (toCurrent)
                f.session.applyToCurrent(kind, now);
            else
                f.session.applyToTicked(kind, now);
        },
        TForm1::Refill::IfOtherCompany);
}

}  // namespace

void TForm1::cxButton3Click() { apply(*this, ApplyKind::AllSettings, true); }
void TForm1::cxButton2Click() { apply(*this, ApplyKind::AllSettings, false); }
void TForm1::cxButton5Click() { apply(*this, ApplyKind::ServerSettings, false); }
void TForm1::cxButton6Click() { apply(*this, ApplyKind::DefaultValues, false); }

// ---- Write-back ------------------------------------------------------------

void TForm1::cxButton4Click()
{
    runOperation(
        [this] {
            // An empty plan skips the preview and the write, but the grid is still refreshed
            // below, whether the user wrote or cancelled.
            auto planned = session.plannedWriteBack();
            if (!planned.empty()) {
                const auto preview = session.previewWriteBack(planned);
                if (confirmWriteBack(preview, planned))
                    session.writeBack(std::move(planned), preview);
            }
            session.refreshGrid();
        },
        Refill::IfOtherCompany);
}

bool TForm1::confirmWriteBack(const editing::WriteBackPreview& preview,
                              const std::vector<editing::PlannedCompany>& planned)
{
    // The first 19 characters of the log clock's timestamp form the one stamp shared by the undo
    // script and its file name, so both name the same write-back.
    const std::string stamp = activity::timestamp(session.activityLog().clock()).substr(0, 19);
    const std::string database = session.place().database;
    // The undo lambda captures preview, database and stamp by reference; all three outlive the
    // dialog, which ends with this function.
    app::PreviewDialog dialog(
        preview, q(editing::callsText(planned)),
        [&] { return editing::undoScript(preview, database, stamp); }, q(editing::undoFileName(database, stamp)),
        this);
    // The server check is added to the dialog before it is shown; runPreview's result is whether
    // the user chose Write.
    app::MailCheckWiring(*this).offerCheck(dialog, planned);
    return runPreview(dialog);
}

// ---- Mail-server check -----------------------------------------------------

void TForm1::cxButton7Click() { app::MailCheckWiring(*this).checkEditors(); }
void TForm1::cxButton8Click() { app::HistoryWiring(*this).show(); }
void TForm1::CheckMailServers1Click() { app::MailCheckWiring(*this).checkTicked(); }
