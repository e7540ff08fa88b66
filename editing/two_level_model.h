#pragma once
// A model of two levels, as the preview and the history show a write-back:
// top rows (companies), each with rows of its own (settings). A child's index
// carries its parent's row, plus one.
#include <QAbstractItemModel>

namespace editing {

class TwoLevelModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (!hasIndex(row, column, parent))
            return {};
        return createIndex(row, column, parent.isValid() ? quintptr(parent.row() + 1) : quintptr(0));
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid() || child.internalId() == 0)
            return {};
        return createIndex(int(child.internalId() - 1), 0, quintptr(0));
    }

protected:
    // The top row a child row belongs to; -1 for a top row.
    static int topRowOf(const QModelIndex& i) { return i.internalId() == 0 ? -1 : int(i.internalId() - 1); }
};

}  // namespace editing
