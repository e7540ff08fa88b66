#pragma once
#include "db/dataset.h"
#include "editing/pending_edits.h"
#include "settings/working_table.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace editing {

// One column of the grid view: the field it shows and how.
class GridColumn : public QObject {
    Q_OBJECT
public:
    enum class Editor { Text, CheckBox, Memo, SslCombo, TlsCombo };
    GridColumn(QObject* parent, const char* name, QString fieldName, QString caption, int width, Editor editor,
               bool focusable);
    QString fieldName;  // as written in the form; matched without regard to case
    QString caption;    // empty: the header shows the field name as reported
    int width;          // start width; 0 is the grid's default
    Editor editor;
    bool focusable;
    bool secret = false;  // shown masked unless the grid shows secrets
};

// The columns of the settings, one per row of the table and in its order:
// named, bound, sized and edited as the row says.
std::vector<GridColumn*> settingColumns(QObject* parent, settings::Table table = settings::ToggleColumnMap);

// A cell shows at most this many bytes of a text: laying out a huge one on
// every paint would freeze the window, and no column is that wide.
inline constexpr std::size_t kCellChars = 4000;
// What a cell shows: its beginning, a stored value's control characters as
// escapes (its editor still holds them as they are).
QString cellText(std::string_view bytes);

// Item descriptions of the two list editors, for the values "0" to "3".
const QStringList& sslTypeNames();
const QStringList& tlsTypeNames();

// Feeds a dataset to the view, reading its held result lazily, with the
// edits the working table has not taken yet shown in their place.
class GridDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    GridDataSource(QObject* parent, const db::Dataset& dataset, const PendingEdits& pending,
                   std::vector<GridColumn*> columns);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const std::vector<GridColumn*>& columns() const { return columns_; }
    const db::Dataset& dataset() const { return dataset_; }
    int fieldOf(int column) const { return fieldOf_[column]; }
    // A cell's value as the grid shows it: an edit not yet written, else the dataset's.
    std::optional<std::string_view> shownValue(int row, int field) const;
    // The same for a column, with a secret hidden behind the mask unless shown.
    std::optional<std::string_view> cellValue(int row, int column) const;

    // Whether secrets (passwords) show as they are; off at every start.
    bool showsSecrets() const { return showSecrets_; }
    void setShowSecrets(bool show);

    // Writes one cell's new value (nullopt: NULL) to the working table;
    // returns false when the write failed, which leaves the edit pending:
    // shown as given, marked as not written, until the next change of that
    // cell (a click on its tick box included) or the next action writes it.
    std::function<bool(int row, int field, std::optional<std::string> value)> onEdit;
    // A cell not yet written was changed back to what the table holds: its
    // pending edit goes, and nothing is written.
    std::function<void(int row, int field)> onRevert;

    // Called by the dataset's observers when its contents or a value change.
    void datasetReset();
    void valueChanged(int row, int field);

private:
    // The key of a row's cell; nothing for a row without an entity, which
    // cannot keep an edit pending.
    std::optional<PendingEdits::Key> keyOf(int row, int field) const;
    const std::optional<std::string>* pendingAt(int row, int field) const;
    bool store(const QModelIndex& index, std::optional<std::string> value);
    // Whether a cell of that column shows the mask for that value.
    bool hides(const GridColumn& column, std::string_view value) const;

    const db::Dataset& dataset_;
    const PendingEdits& pending_;
    std::vector<GridColumn*> columns_;
    std::vector<int> fieldOf_;  // -1 where the dataset has no such field
    int entityField_ = -1;
    bool showSecrets_ = false;
};

}  // namespace editing
