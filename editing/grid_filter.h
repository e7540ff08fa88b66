#pragma once
// The grid's find and sort: which companies the grid shows, in which order.
#include <QCollatorSortKey>
#include <QSortFilterProxyModel>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace editing {

class GridDataSource;

// Sits between the grid's data source and the view. The find text keeps the
// rows that hold it in any column's text as the cell shows it, without regard
// to case; a sort orders by one column's shown value (numbers by value, texts
// as people read them), equal values in entity order. Neither follows cell
// edits until the data source is re-read, so a row never jumps away from
// under the user's click.
class GridFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    GridFilter(QObject* parent, GridDataSource& source);

    void setFindText(const QString& text);
    const QString& findText() const { return findText_; }
    bool filtering() const { return !needle_.empty(); }
    // Whether the find text keeps the data source's row.
    bool accepts(int sourceRow) const;

    // Finds and sorts again, as when the grid is re-read (cells now shown otherwise).
    void refilter();

    // The data source's rows the grid shows, in its order.
    std::vector<int> shownSourceRows() const;

    // Rows are numbered as shown, 1 at the top, whatever the sort.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
#ifdef Q_OS_WIN
    // Qt 6.4's sort keys on Windows end in uninitialised memory (a length in
    // bytes taken as characters), so equal texts compare unequal at random:
    // there the text itself, compared by the collator.
    using TextKey = QString;
#else
    using TextKey = QCollatorSortKey;
#endif
    using SortKey = std::variant<std::monostate, long long, TextKey>;
    void dropCaches();
    void rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    std::string haystackOf(int sourceRow) const;
    SortKey sortKeyOf(int sourceRow, int column) const;
    const std::vector<SortKey>& sortKeys(int column) const;

    GridDataSource& source_;
    QString findText_;
    std::string needle_;  // case-folded UTF-8
    // Per row of the data source, built when first needed.
    mutable std::vector<std::optional<std::string>> haystacks_;
    mutable std::vector<SortKey> sortKeys_;
    mutable int sortKeysColumn_ = -1;
};

}  // namespace editing
