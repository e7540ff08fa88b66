/*
 * Presents a dataset over the working table as a Qt table model for the grid, with one GridColumn
 * per setting column. datasetReset matches each column to a dataset field by name, ignoring case,
 * and finds the entity field. data shows each cell from the dataset, or from PendingEdits where it
 * holds an unwritten edit for that entity and field, marked italic on amber. Edits from the view
 * pass through setData to the onEdit callback, whose result tells whether the value was written.
 * An unchanged value is dropped, and one back at the stored value calls onRevert. Secret columns
 * show the mask unless showSecrets_ is on, and list columns show item names for "0" to "3".
 */
#include "grid_model.h"

#include "db/text_encoding.h"
#include "settings/working_table.h"

#include <QColor>
#include <QFont>

#include <array>

namespace editing {

GridColumn::GridColumn(QObject* parent, const char* name, QString field, QString cap, int w, Editor e, bool f)
    : QObject(parent), fieldName(std::move(field)), caption(std::move(cap)), width(w), editor(e), focusable(f)
{
    setObjectName(QString::fromLatin1(name));
}

std::vector<GridColumn*> settingColumns(QObject* parent, settings::Table table)
{
    using E = GridColumn::Editor;
    // Indexed by int(field.editor), so this array follows the order of settings::Editor's
    // enumerators and needs an entry for each of them.
    static constexpr E cell[] = {E::Memo, E::Memo, E::CheckBox, E::SslCombo, E::TlsCombo};  // by editor
    std::vector<GridColumn*> columns;
    for (const auto& field : table) {
        // Every column gets an empty caption, so headerData shows the dataset's field name
        // instead.
        auto* column = new GridColumn(parent, std::string(field.gridColumn).c_str(),
                                      QString::fromUtf8(field.column.data(), qsizetype(field.column.size())), "",
                                      field.gridWidth, cell[int(field.editor)], field.gridEditable);
        column->secret = field.secret;
        columns.push_back(column);
    }
    return columns;
}

namespace {

// A list's items as the grid shows them: without the blanks two of them end with.
QStringList shownItems(settings::Setting setting)
{
    QStringList names;
    for (const std::string_view item : settings::field(setting).items)
        names.append(QString::fromUtf8(item.data(), qsizetype(item.size())).trimmed());
    return names;
}

}  // namespace

const QStringList& sslTypeNames()
{
    static const QStringList names = shownItems(settings::SslType);
    return names;
}

const QStringList& tlsTypeNames()
{
    static const QStringList names = shownItems(settings::TlsType);
    return names;
}

namespace {

QString shown(std::string_view bytes)
{
    // Stored bytes that are not UTF-8 are decoded by displayText before Qt reads them as UTF-8.
    const std::string text = db::displayText(bytes);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The description of the item whose value is the cell's text, or nothing.
QString itemText(const QStringList& names, std::string_view cell)
{
    // Only the single characters "0" to "3" name an item; "7", "02" or an empty cell show nothing.
    if (cell.size() == 1 && cell[0] >= '0' && cell[0] <= '3')
        return names[cell[0] - '0'];
    return {};
}

}  // namespace

QString cellText(std::string_view bytes)
{
    const bool cutShort = bytes.size() > kCellChars;
    if (cutShort) {
        std::size_t cut = kCellChars;
        // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut falls before a
        // character's first byte and never inside the character.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a character
        bytes = bytes.substr(0, cut);
    }
    const std::string text = db::visibleLines(db::displayText(bytes));
    const QString cell = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // A cut text ends with one added mark, so the cell shows that it goes on.
    return cutShort ? cell + QChar(0x2026) : cell;
}

GridDataSource::GridDataSource(QObject* parent, const db::Dataset& dataset, const PendingEdits& pending,
                               std::vector<GridColumn*> columns)
    : QAbstractTableModel(parent), dataset_(dataset), pending_(pending), columns_(std::move(columns)),
      fieldOf_(columns_.size(), -1)
{
    setObjectName("DataSource1");
}

void GridDataSource::datasetReset()
{
    beginResetModel();
    const int n = dataset_.active() ? dataset_.fieldCount() : 0;
    entityField_ = -1;
    for (int f = 0; f < n; ++f)
        if (settings::sameName(dataset_.fieldName(f), settings::kEntityColumn))
            entityField_ = f;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        fieldOf_[c] = -1;
        const QString wanted = columns_[c]->fieldName;
        for (int f = 0; f < n; ++f)
            if (QString::fromStdString(dataset_.fieldName(f)).compare(wanted, Qt::CaseInsensitive) == 0) {
                fieldOf_[c] = f;
                break;
            }
    }
    endResetModel();
}

int GridDataSource::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !dataset_.active() ? 0 : dataset_.recordCount();
}

int GridDataSource::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant GridDataSource::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !dataset_.active())
        return {};
    const int field = fieldOf_[index.column()];
    if (field < 0)
        return {};
    const GridColumn& col = *columns_[index.column()];
    std::optional<std::string_view> v = dataset_.value(index.row(), field);
    // A pending edit sets the font, background and tooltip whatever the column, then the edit's
    // value replaces the table's; a pending NULL shows as empty.
    if (pendingAt(index.row(), field)) {
        if (role == Qt::FontRole) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        if (role == Qt::BackgroundRole)
            return QColor(255, 236, 179);  // amber: seen, not yet in the table
        if (role == Qt::ToolTipRole)
            return tr("Not written to the working table yet: change this cell again, or start an action, to write it.");
        v = shownValue(index.row(), field);
    }
    if (col.editor == GridColumn::Editor::CheckBox) {
        if (role == Qt::CheckStateRole)
            return v && *v == "t" ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (!v)
        return QString();
    // An empty secret is shown as empty, so the mask always means a value is there.
    if (hides(col, *v))
        return shown(settings::kMask);
    if (col.editor == GridColumn::Editor::SslCombo)
        return itemText(sslTypeNames(), *v);
    if (col.editor == GridColumn::Editor::TlsCombo)
        return role == Qt::EditRole ? QVariant(shown(*v)) : QVariant(itemText(tlsTypeNames(), *v));
    // An editor gets the whole decoded text; the display gets cellText's shortened form.
    return role == Qt::EditRole ? shown(*v) : cellText(*v);
}

std::optional<std::string_view> GridDataSource::shownValue(int row, int field) const
{
    if (const auto* pending = pendingAt(row, field))
        return *pending ? std::optional<std::string_view>(**pending) : std::nullopt;
    return dataset_.value(row, field);
}

std::optional<std::string_view> GridDataSource::cellValue(int row, int column) const
{
    const int field = fieldOf_[std::size_t(column)];
    const auto v = field < 0 ? std::nullopt : shownValue(row, field);
    // Masks exactly as data does, so a find on the mask's text cannot reach a hidden secret's
    // value.
    if (v && hides(*columns_[std::size_t(column)], *v))
        return settings::kMask;
    return v;
}

bool GridDataSource::hides(const GridColumn& column, std::string_view value) const
{
    return column.secret && !showSecrets_ && !value.empty();
}

void GridDataSource::setShowSecrets(bool show)
{
    if (show == showSecrets_)
        return;
    showSecrets_ = show;
    // Only secret columns repaint, each as one range over all rows; an empty grid emits nothing.
    for (int c = 0; c < columnCount(); ++c)
        if (columns_[std::size_t(c)]->secret && rowCount() > 0)
            emit dataChanged(index(0, c), index(rowCount() - 1, c));
}

QVariant GridDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const GridColumn& col = *columns_[section];
    if (!col.caption.isEmpty())
        return col.caption;
    // Without a caption the header is the dataset's name for the field or, before any match, the
    // column's name lowercased.
    if (fieldOf_[section] >= 0)
        return QString::fromStdString(dataset_.fieldName(fieldOf_[section]));
    return col.fieldName.toLower();  // what the database will report
}

Qt::ItemFlags GridDataSource::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const GridColumn& col = *columns_[index.column()];
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (col.editor == GridColumn::Editor::CheckBox)
        f |= Qt::ItemIsUserCheckable;
    // Only a focusable column with a field can change: a box stays checkable, another cell becomes
    // editable. A box outside that is shown but cannot be ticked.
    if (col.focusable && fieldOf_[index.column()] >= 0)
        f |= col.editor == GridColumn::Editor::CheckBox ? Qt::ItemIsEnabled : Qt::ItemIsEditable;
    else if (col.editor == GridColumn::Editor::CheckBox)
        f &= ~Qt::ItemIsUserCheckable;  // shown, not changed
    return f;
}

bool GridDataSource::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Without onEdit there is nowhere to write, so every edit is refused.
    if (!index.isValid() || !dataset_.active() || !onEdit)
        return false;
    const GridColumn& col = *columns_[index.column()];
    const int field = fieldOf_[index.column()];
    if (!col.focusable || field < 0)
        return false;
    std::optional<std::string> v;
    if (col.editor == GridColumn::Editor::CheckBox) {
        if (role != Qt::CheckStateRole)
            return false;
        // A click on a tick not yet written tries to write it again, not its opposite.
        if (const auto* pending = pendingAt(index.row(), field))
            return store(index, *pending);
        v.emplace(value.toInt() == Qt::Checked ? "t" : "f");
    } else if (role == Qt::EditRole) {
        // A null variant stays nullopt, so NULL is written.
        if (!value.isNull())
            v = value.toString().toStdString();
    } else {
        return false;
    }
    // Compared with the table's own value, not the pending one, so typing the stored value again
    // cancels the pending edit.
    const auto old = dataset_.value(index.row(), field);
    // An editor cannot show NULL: left empty, a NULL cell stays NULL. A text
    // shown decoded and left as it was keeps its stored bytes.
    if (old == v || (!old && v && v->empty()) || (old && v && db::displayText(*old) == *v)) {
        if (pendingAt(index.row(), field)) {
            // Back to what the table holds: nothing is left to write.
            if (onRevert)
                onRevert(index.row(), field);
            emit dataChanged(index, index);
        }
        return true;  // nothing changed, nothing to write
    }
    return store(index, std::move(v));
}

bool GridDataSource::store(const QModelIndex& index, std::optional<std::string> v)
{
    // The cell repaints whether or not onEdit wrote, so it shows whatever state onEdit left.
    const bool written = onEdit(index.row(), fieldOf_[index.column()], std::move(v));
    emit dataChanged(index, index);
    return written;
}

void GridDataSource::valueChanged(int row, int field)
{
    // Every column bound to the field repaints, since more than one column can map to the same
    // field.
    for (int c = 0; c < columnCount(); ++c)
        if (fieldOf_[c] == field)
            emit dataChanged(index(row, c), index(row, c));
}

std::optional<PendingEdits::Key> GridDataSource::keyOf(int row, int field) const
{
    // Without an entity field, or with a NULL entity, there is no key, so the row shows no pending
    // edits.
    if (entityField_ < 0)
        return std::nullopt;
    const auto entity = dataset_.value(row, entityField_);
    if (!entity)
        return std::nullopt;
    // Keyed by the entity's text rather than the row, so a pending edit stays with its company
    // when rows are re-read in another order.
    return PendingEdits::Key{std::string(*entity), field};
}

const std::optional<std::string>* GridDataSource::pendingAt(int row, int field) const
{
    // With nothing pending, no key is built for each painted cell.
    if (pending_.empty())
        return nullptr;
    const auto key = keyOf(row, field);
    return key ? pending_.find(*key) : nullptr;
}

}  // namespace editing
