#pragma once
// The grid's view over editing::GridDataSource, and its TLS cell editor.
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace app {

// The table view; its focused-record handler can be detached and attached.
class GridView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    std::function<void()> OnFocusedRecordChanged;

    // Best fit of every column, as resizeColumnsToContents gives it but over
    // every row (the header's own samples only the first 1000), and cheaply:
    // each text is first gauged from cached character widths, and only the
    // widest few per column are measured by the delegate.
    void fitColumnsToContents();
};

// Pick-only list editor for the TLS column, storing the index 0 to 3.
class TlsComboDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

}  // namespace app
