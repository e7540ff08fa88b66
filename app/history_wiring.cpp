/*
 * Opens the History dialog on the database the session's place names and runs a restore from it.
 * restore previews the plan and writes it only when the preview is accepted. It then rereads the
 * history file and gives the dialog the new records.
 */
#include "history_wiring.h"

#include "app/form_helpers.h"
#include "app/tform1.h"

namespace app {

using form::q;

editing::HistoryFiles::Read HistoryWiring::read() const
{
    // The place's host, port and database choose which history is read.
    const editing::Place c = form_.session.place();
    return form_.historyFiles.read(c.host, c.port, c.database);
}

void HistoryWiring::show()
{
    editing::Session& session = form_.session;
    // Where an action would go now: with no load shown, where the Config box shows.
    if (!session.loaded() && !session.connected())
        session.useConfigBox();
    auto history = read();
    app::HistoryDialog dialog(q(session.placeText()), std::move(history.records), std::move(history.problems),
                                  &form_);
    dialog.onRestore = [this, &dialog](const editing::HistoryRecord& record) {
        form_.guarded([&] { restore(record, dialog); });
    };
    form_.runHistory(dialog);
}

void HistoryWiring::restore(const editing::HistoryRecord& record, app::HistoryDialog& dialog)
{
    editing::Session& session = form_.session;
    const editing::HistoryRecord restored = record;  // the dialog's records are read again below
    const auto plan = session.previewRestore(restored);
    // The first 19 characters of the activity log's clock timestamp name the undo script and its
    // file.
    const std::string stamp = activity::timestamp(session.activityLog().clock()).substr(0, 19);
    const std::string database = session.place().database;
    app::PreviewDialog preview(
        plan, q(editing::restoreCallsText(plan)), [&] { return editing::undoScript(plan, database, stamp); },
        q(editing::undoFileName(database, stamp)), &dialog);
    preview.setWindowTitle("Preview of the restore");
    preview.summary->setText(q(editing::restoreSummary(plan, restored)));
    // Rebuilt from the plan the preview holds at that moment, not the one first passed in.
    preview.callsNow = [&preview] { return q(editing::restoreCallsText(preview.preview())); };
    if (!form_.runPreview(preview))
        return;
    // Writes the plan as the preview last held it.
    session.restore(preview.preview(), restored);
    auto history = read();
    dialog.setRecords(std::move(history.records));
}

}  // namespace app
