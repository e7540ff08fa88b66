/*
 * Filters and sorts the grid's rows for the view, on top of GridDataSource. A find looks for the
 * case-folded find text in a per-row haystack of every column's shown text, built on first use and
 * cached in haystacks_. A sort builds one key per row for the sorted column, cached in sortKeys_,
 * which lessThan compares. A source reset drops both caches, and a cell change drops the haystacks
 * of its rows and all sort keys. Dynamic filtering is off, so rows are only re-filtered or
 * re-sorted when the find text changes, refilter is called or the view sorts again.
 */
#include "grid_filter.h"

#include "editing/grid_model.h"

#include <QCollator>

#include <algorithm>
#include <array>

namespace editing {

namespace {

std::string folded(const QString& text)
{
    return text.toCaseFolded().toStdString();
}

bool isAscii(std::string_view bytes)
{
    // A byte under 0x80 is the same character in UTF-8 and Windows-1252, so such text can be
    // lowered without decoding.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

GridFilter::GridFilter(QObject* parent, GridDataSource& source) : QSortFilterProxyModel(parent), source_(source)
{
    setObjectName("GridFilter1");
    // Rows move or go only when the user sorts or finds, or the grid is re-read.
    setDynamicSortFilter(false);
    // A source reset invalidates every cached row; a cell change invalidates only the rows it
    // spans.
    connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, &GridFilter::dropCaches);
    connect(&source, &QAbstractItemModel::dataChanged, this, &GridFilter::rowsChanged);
    setSourceModel(&source);
}

void GridFilter::setFindText(const QString& text)
{
    // The same text again costs no re-filter.
    if (text == findText_)
        return;
    findText_ = text;
    needle_ = folded(text);
    // One layout change for the whole table: removing the rows that no longer
    // match one range at a time costs the view time per range.
    invalidate();
}

bool GridFilter::accepts(int sourceRow) const
{
    if (needle_.empty())
        return true;
    // The cache is sized lazily to the source's row count; a changed count discards every
    // haystack, so none is left belonging to another row.
    if (haystacks_.size() != std::size_t(source_.rowCount()))
        haystacks_.assign(std::size_t(source_.rowCount()), std::nullopt);
    if (sourceRow < 0 || std::size_t(sourceRow) >= haystacks_.size())
        return false;
    auto& haystack = haystacks_[std::size_t(sourceRow)];
    if (!haystack)
        haystack = haystackOf(sourceRow);
    return haystack->find(needle_) != std::string::npos;
}

bool GridFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // A table model has only top-level rows, so a child row is never accepted.
    return !sourceParent.isValid() && accepts(sourceRow);
}

std::vector<int> GridFilter::shownSourceRows() const
{
    std::vector<int> rows;
    const int n = rowCount();
    rows.reserve(std::size_t(n));
    for (int r = 0; r < n; ++r)
        rows.push_back(mapToSource(index(r, 0)).row());
    return rows;
}

QVariant GridFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

std::string GridFilter::haystackOf(int row) const
{
    // Every column's text as its cell shows it, folded; a line feed between
    // them, which the one-line find box cannot hold.
    std::string text;
    for (int c = 0, n = source_.columnCount(); c < n; ++c) {
        const int field = source_.fieldOf(c);
        // A column with no matching dataset field adds nothing, not even a separator.
        if (field < 0)
            continue;
        const auto editor = source_.columns()[std::size_t(c)]->editor;
        if (editor == GridColumn::Editor::CheckBox)
            continue;  // a tick box shows no text
        if (editor == GridColumn::Editor::Text || editor == GridColumn::Editor::Memo) {
            const auto value = source_.cellValue(row, c);
            if (!value)
                continue;
            // Only the first kCellChars bytes are searched, as much as the cell shows; a text with
            // any byte of 0x80 or above goes on to the display-text path below.
            const std::string_view bytes = value->substr(0, kCellChars);
            if (isAscii(bytes)) {
                // Most cells: folding ASCII is lowering it.
                const std::size_t at = text.size();
                text += bytes;
                std::transform(text.begin() + long(at), text.end(), text.begin() + long(at),
                               [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; });
                text += '\n';
                continue;
            }
        }
        if (editor == GridColumn::Editor::SslCombo || editor == GridColumn::Editor::TlsCombo) {
            // A list shows the name of its item "0" to "3", else nothing.
            static const auto names = [] {
                std::array<std::array<std::string, 4>, 2> n;
                for (int i = 0; i < 4; ++i) {
                    n[0][std::size_t(i)] = folded(sslTypeNames()[i]);
                    n[1][std::size_t(i)] = folded(tlsTypeNames()[i]);
                }
                return n;
            }();
            const auto value = source_.shownValue(row, field);
            if (value && value->size() == 1 && (*value)[0] >= '0' && (*value)[0] <= '3')
                text += names[editor == GridColumn::Editor::TlsCombo][std::size_t((*value)[0] - '0')];
            text += '\n';
            continue;
        }
        // Windows-1252 decoded: the cell's own text.
        text += folded(source_.index(row, c).data(Qt::DisplayRole).toString());
        text += '\n';
    }
    return text;
}

namespace {

// The system's order of letters (é beside e); without one, English's rather
// than the character codes'.
QCollator& sortCollator()
{
    static thread_local QCollator collator = [] {
        QCollator c(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

}  // namespace

GridFilter::SortKey GridFilter::sortKeyOf(int row, int column) const
{
    const auto editor = source_.columns()[std::size_t(column)]->editor;
    const int field = source_.fieldOf(column);
    if (field < 0)
        return {};
    if (editor == GridColumn::Editor::CheckBox) {
        const auto v = source_.shownValue(row, field);
        // Ticked sorts as 1; unticked or NULL sorts as 0, so in an ascending sort unticked boxes
        // come first.
        return (long long)(v && *v == "t");
    }
    // An integer column edited as text sorts by the stored number, so entity 9 comes before 10; a
    // value stoll rejects falls through to the shown text.
    if (source_.dataset().fieldKind(field) == db::FieldKind::Integer && editor == GridColumn::Editor::Text) {
        const auto v = source_.shownValue(row, field);
        if (!v || v->empty())
            return {};
        try {
            return std::stoll(std::string(*v));
        } catch (...) {
        }
    }
    const QString shown = source_.index(row, column).data(Qt::DisplayRole).toString();
    if (shown.isEmpty())
        return {};
    // A number by its value (port 465 before 2525), before any text.
    if (shown.size() <= 18 && std::all_of(shown.begin(), shown.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return shown.toLongLong();
#ifdef Q_OS_WIN
    return shown.toCaseFolded();
#else
    // Elsewhere a collator key is computed once per row, so each comparison is a plain key
    // compare.
    return sortCollator().sortKey(shown.toCaseFolded());
#endif
}

const std::vector<GridFilter::SortKey>& GridFilter::sortKeys(int column) const
{
    const int rows = source_.rowCount();
    // Keys are rebuilt when the column changes or the row count no longer matches; rowsChanged and
    // dropCaches force a rebuild by clearing them.
    if (sortKeysColumn_ != column || sortKeys_.size() != std::size_t(rows)) {
        sortKeys_.clear();
        sortKeys_.reserve(std::size_t(rows));
        for (int r = 0; r < rows; ++r)
            sortKeys_.push_back(sortKeyOf(r, column));
        sortKeysColumn_ = column;
    }
    return sortKeys_;
}

bool GridFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto& keys = sortKeys(left.column());
    const SortKey& a = keys[std::size_t(left.row())];
    const SortKey& b = keys[std::size_t(right.row())];
    // Empty cells first; equal keys keep the entity order.
    if (a.index() != b.index())
        return a.index() < b.index();
    if (const auto* n = std::get_if<long long>(&a))
        return *n < std::get<long long>(b);
    if (const auto* k = std::get_if<TextKey>(&a)) {
#ifdef Q_OS_WIN
        return sortCollator().compare(*k, std::get<TextKey>(b)) < 0;
#else
        return k->compare(std::get<TextKey>(b)) < 0;
#endif
    }
    return false;
}

void GridFilter::refilter()
{
    // The caches are dropped first, so the re-filter and any later sort read the cells afresh.
    dropCaches();
    invalidate();
}

void GridFilter::dropCaches()
{
    haystacks_.clear();
    sortKeys_.clear();
    sortKeysColumn_ = -1;
}

void GridFilter::rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // Only the changed rows' haystacks are dropped, and only where the cache covers them; the rows
    // stay in place until the next find or sort.
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
        if (r >= 0 && std::size_t(r) < haystacks_.size())
            haystacks_[std::size_t(r)].reset();
    // Sort keys cover all rows of one column, so any change drops them all.
    sortKeys_.clear();
    sortKeysColumn_ = -1;
}

}  // namespace editing
