#include "check_result_model.h"

#include <QColor>

namespace app {

using namespace mail;

namespace {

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
    emit layoutAboutToBeChanged();
    order_ = failedFirst(*rows_);
    emit layoutChanged();
    emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
}

int CheckResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(order_.size());
}

int CheckResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(reportColumns().size());
}

QVariant CheckResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(order_.size()))
        return {};
    const ResultRow& r = (*rows_)[order_[std::size_t(index.row())]];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(reportCells(r)[std::size_t(index.column())]);
    if (role == Qt::ForegroundRole && (index.column() == ColState || index.column() == ColOutcome) && r.done)
        return stateColor(r.state);
    return {};
}

QVariant CheckResultModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return QString::fromStdString(reportColumns()[std::size_t(section)]);
    return QAbstractTableModel::headerData(section, o, role);
}

}  // namespace app
