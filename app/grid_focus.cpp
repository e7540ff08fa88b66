/*
 * Ties the grid's highlighted row to the grid dataset's cursor in both directions. A user's row
 * change arrives through the selection model, is mapped from the filter proxy to a dataset row,
 * moves the cursor and runs the focused-record handler. syncGridTo and settle go the other way.
 * The quiet flag marks selection changes the window makes itself, and a null
 * OnFocusedRecordChanged means the editors are not following.
 */
#include "grid_focus.h"

#include "app/find_bar.h"
#include "db/text_number.h"

#include <QLabel>

#include <algorithm>

namespace app {

GridFocus::GridFocus(TForm1& form) : form_(form)
{
    QObject::connect(form.v_query->selectionModel(), &QItemSelectionModel::currentRowChanged, &form,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (current.isValid())
                             gridRowChanged(form_.GridFilter1->mapToSource(current).row());
                     });
    form.v_query->OnFocusedRecordChanged = [&form] { form.v_queryFocusedRecordChanged(); };
}

int GridFocus::currentColumn() const
{
    // An invalid current index has column -1, which is clamped to 0 so a row can still be mapped.
    return std::max(0, form_.v_query->currentIndex().column());
}

int GridFocus::firstShownRow() const
{
    const auto* filter = form_.GridFilter1;
    // Row 0 of the filter is the first shown row in sort order, mapped back to its dataset row; -1
    // when the find box hides every row.
    return filter->rowCount() > 0 ? filter->mapToSource(filter->index(0, 0)).row() : -1;
}

void GridFocus::settle(std::optional<std::int32_t> entity, TForm1::Refill refill, int column)
{
    TForm1& f = form_;
    const db::Dataset& grid = f.session.grid();
    // Detached while the cursor and the highlight move, so neither refills the editors midway;
    // gridRowChanged and datasetMoved both test it.
    f.v_query->OnFocusedRecordChanged = nullptr;
    int row = -1;
    if (grid.active() && grid.recordCount() > 0) {
        row = editing::rowOfEntity(grid, entity);
        if (row < 0)
            row = firstShownRow();
        if (row >= 0)
            f.session.moveGridTo(row);
    }
    syncGridTo(row, column);
    f.v_query->OnFocusedRecordChanged = [&f] { f.v_queryFocusedRecordChanged(); };
    if (row < 0) {
        f.session.focus().clear();
        f.cxLabel2->clear();
    } else {
        const bool sameCompany =
            f.session.focus().has() && db::parseInt32(grid.asText(settings::kEntityColumn)) == f.session.focus().entity();
        // The editors refill unless Refill is not Always and the company under the cursor already
        // is the focused one.
        if (refill == TForm1::Refill::Always || !sameCompany)
            f.v_queryFocusedRecordChanged();
    }
    f.findBar().updateFocusNote();
}

void GridFocus::datasetMoved(int row)
{
    // The grid's focus follows the dataset's cursor; while the editors do not
    // follow (an operation), the operation's end settles both at once.
    if (form_.v_query->OnFocusedRecordChanged)
        syncGridTo(row, currentColumn());
}

void GridFocus::syncGridTo(int row, int column)
{
    TForm1& f = form_;
    const QModelIndex target =
        row < 0 ? QModelIndex() : f.GridFilter1->mapFromSource(f.DataSource1->index(row, column));
    const QModelIndex current = f.v_query->currentIndex();
    // Nothing to do when the grid is already on the target row, or already on no row when there is
    // no target.
    if (target.isValid() ? current.isValid() && current.row() == target.row() : !current.isValid())
        return;
    const bool wasQuiet = std::exchange(quiet, true);
    if (!target.isValid())
        f.v_query->selectionModel()->clear();
    else
        f.v_query->selectionModel()->setCurrentIndex(target,
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    quiet = wasQuiet;
}

void GridFocus::gridRowChanged(int row)
{
    editing::Session& session = form_.session;
    if (quiet || !session.loaded())
        return;
    session.moveGridTo(row);
    if (form_.v_query->OnFocusedRecordChanged && session.grid().recordCount() > 0) {
        auto handler = form_.v_query->OnFocusedRecordChanged;
        form_.guarded(handler);
    }
}

}  // namespace app
