/*
 * Adapts the check's result rows to a Qt table, showing them in the order failedFirst gives and
 * colouring the state, outcome and delivery cells. The model only points at the rows, so setRows
 * must come before reorder or data, which dereference that pointer. reorder recomputes the order
 * as outcomes arrive and moves persistent indexes with their companies. setEarlierRun adds or
 * drops the trailing "Since" column by resetting the model.
 */
#include "check_result_model.h"

#include <QColor>

namespace app {

using namespace mail;

namespace {

// Failed falls out of the switch to the red below, as does any value the cases do not name.
QColor stateColor(State state)
{
    switch (state) {
    case State::Ok:
        return QColor(Qt::darkGreen);
    case State::Warning:
        return QColor(0xB3, 0x6B, 0x00);  // amber, readable on white
    case State::Failed:
        break;
    }
    return QColor(Qt::red);
}

}  // namespace

void CheckResultModel::setRows(const std::vector<ResultRow>* rows)
{
    beginResetModel();
    rows_ = rows;
    order_ = failedFirst(*rows_);
    endResetModel();
}

void CheckResultModel::reorder()
{
    std::vector<std::size_t> order = failedFirst(*rows_);
    if (order != order_) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Each company's new row, then every persistent index (the view's
        // selection and current row among them) to its company's new row.
        std::vector<int> rowOf(order.size());
        // rowOf inverts the new order: with order {2,0,1}, company 2 sits at row 0, company 0 at
        // row 1 and company 1 at row 2, so rowOf is {1,2,0}.
        for (std::size_t r = 0; r < order.size(); ++r)
            rowOf[order[r]] = int(r);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from)
            to.append(index(rowOf[order_[std::size_t(i.row())]], i.column()));
        order_ = std::move(order);
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Outcomes change cells whether or not a row moved.
    emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
}

void CheckResultModel::setEarlierRun(std::optional<RunState> before)
{
    beginResetModel();
    before_ = std::move(before);
    endResetModel();
}

int CheckResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(order_.size());
}

int CheckResultModel::columnCount(const QModelIndex& parent) const
{
    // The extra column exists only with an earlier run, which is why setEarlierRun resets the
    // model.
    return parent.isValid() ? 0 : int(reportColumns().size()) + (before_ ? 1 : 0);
}

QVariant CheckResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(order_.size()))
        return {};
    const ResultRow& r = (*rows_)[order_[std::size_t(index.row())]];
    // Any column past the report's is the "Since" column, which has text for display and tooltips
    // only.
    if (index.column() >= int(reportColumns().size()))
        return before_ && (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                   ? QVariant(QString::fromStdString(sinceText(*before_, r)))
                   : QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(reportCells(r)[std::size_t(index.column())]);
    // Colour is given only once a row is done, so pending rows keep the view's default colour.
    if (role == Qt::ForegroundRole && (index.column() == ColState || index.column() == ColOutcome) && r.done)
        return stateColor(r.state);
    if (role == Qt::ForegroundRole && index.column() == ColDelivery && r.deliveryChecked)
        return stateColor(r.deliveryState);
    return {};
}

QVariant CheckResultModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return section < int(reportColumns().size()) ? QString::fromStdString(reportColumns()[std::size_t(section)])
                                                     : QString("Since");
    return QAbstractTableModel::headerData(section, o, role);
}

}  // namespace app
