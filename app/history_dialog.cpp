/*
 * Builds the History dialog from two models over the records it owns. HistoryListModel lists
 * pointers to the records that pass the company filter, and HistoryRecordModel shows the opened
 * one as a tree of companies and their settings. setFilter rebuilds the list and opens its first
 * row, and moving through the table opens the record at the current row. Restore hands the opened
 * record to onRestore. Both models point into the owned vector, so setRecords empties them before
 * replacing it.
 */
#include "history_dialog.h"

#include "db/text_encoding.h"
#include "editing/write_back_preview.h"

#include "editing/two_level_model.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>

namespace app {

using namespace editing;

namespace {

// Stored bytes pass through displayText and then visibleText; used for times, users, descriptions
// and values.
QString shown(const std::string& bytes)
{
    // What a stored value holds is shown, never acted on.
    return QString::fromStdString(db::visibleText(db::displayText(bytes)));
}

QString companyTitle(std::int32_t entity, const std::optional<std::string>& description)
{
    // E.g. entity 42 with description "Depot" gives "42  Depot"; with no description, just "42".
    return QString::number(entity) + (description ? "  " + shown(*description) : QString());
}

// A value as the grid showed it; a restore sent stored values.
QString valueText(const HistoryRecord& r, const HistorySetting& s, bool after)
{
    // A secret setting never shows a value: the after column reads "(changed)" and the before
    // column stays empty.
    if (s.secret)
        return after ? QStringLiteral("(changed)") : QString();
    // A setting that did not exist before the write-back shows "(none)" as its before value.
    if (!after && !s.existed)
        return QStringLiteral("(none)");
    const auto& v = after ? s.after : s.before;
    // Only a write-back's after value is shown as stored, a missing one as empty text; every other
    // value goes through loadedValue with the setting's name.
    if (after && r.kind != "restore")
        return shown(v.value_or(""));
    return shown(loadedValue(s.name, v));
}

}  // namespace

// The records, newest first, as filtered.
class HistoryListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Pointers into HistoryDialog::all_. They stay valid only while that vector is not replaced.
    std::vector<const HistoryRecord*> rows;

    void reset(std::vector<const HistoryRecord*> r)
    {
        beginResetModel();
        rows = std::move(r);
        endResetModel();
    }
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(rows.size()); }
    // Seven columns, one per title in headerData; a valid parent has no children, so the table is
    // flat.
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 7; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* titles[] = {"When", "What", "Companies", "Settings changed", "Statements", "Time",
                                       "By"};
        // Only horizontal sections index titles, and there are exactly seven of them, one per
        // column.
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return QString::fromLatin1(titles[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const HistoryRecord& r = *rows[std::size_t(i.row())];
        char seconds[32];
        // %.2f rounds to two decimals, e.g. 3.5 seconds gives "3.50 s".
        std::snprintf(seconds, sizeof seconds, "%.2f s", r.seconds);
        switch (i.column()) {
        case 0:
            // Keeps the first 19 characters of the stored time and shows each 'T' in them as a
            // space.
            return shown(r.when.substr(0, 19)).replace('T', ' ');
        case 1:
            // A restore names the time of the record it restored, cut and shown the same way.
            return r.kind == "restore" ? "restore of " + shown(r.restores.substr(0, 19)).replace('T', ' ')
                                       : QStringLiteral("write-back");
        case 2:
            return QString::number(r.companies.size());
        case 3:
            return QString::number(r.changedSettings());
        case 4:
            return QString::number(r.statements);
        case 5:
            return QString::fromLatin1(seconds);
        default:
            // Column 6: the database user, with the operating-system user in parentheses.
            return shown(r.dbUser) + " (" + shown(r.osUser) + ")";
        }
    }
};

// One record: its companies, and below each the settings before and after.
class HistoryRecordModel : public TwoLevelModel {
public:
    using TwoLevelModel::TwoLevelModel;
    // Null shows an empty tree; otherwise points into the dialog's records, as HistoryListModel's
    // rows do.
    const HistoryRecord* record = nullptr;

    void show(const HistoryRecord* r)
    {
        // The reset around the swap makes the tree view drop every index into the old record.
        beginResetModel();
        record = r;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (!record)
            return 0;
        if (!parent.isValid())
            return int(record->companies.size());
        // Company rows carry internal id 0 and only their first column has children; a setting row
        // has none, so the tree is two levels deep.
        if (parent.internalId() != 0 || parent.column() != 0)
            return 0;
        return int(record->companies[std::size_t(parent.row())].settings.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* titles[] = {"Company / setting", "Before", "After"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return QString::fromLatin1(titles[section]);
        return {};
    }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (!i.isValid() || !record)
            return {};
        if (i.internalId() == 0) {
            const HistoryCompany& c = record->companies[std::size_t(i.row())];
            if (i.column() != 0)
                return {};
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return companyTitle(c.entity, c.description)
                     + (c.settings.empty() ? QStringLiteral("  (written unchanged)") : QString());
            if (role == Qt::FontRole) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        }
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        const HistorySetting& s =
            record->companies[std::size_t(i.internalId() - 1)].settings[std::size_t(i.row())];
        if (i.column() == 0)
            return QString::fromStdString(s.name);
        // Column 1 shows the value before, column 2 the value after.
        return valueText(*record, s, i.column() == 2);
    }
};

HistoryDialog::HistoryDialog(const QString& place, std::vector<HistoryRecord> list,
                             std::vector<std::string> problemLines, QWidget* parent)
    : QDialog(parent), all_(std::move(list))
{
    setObjectName("HistoryDialog");
    setWindowTitle("History of write-backs: " + place);
    // Takes the parent's font, so the dialog matches the window that opened it.
    if (parent)
        setFont(parent->font());

    auto* caption = new QLabel("Company", this);
    filter = new QLineEdit(this);
    filter->setObjectName("historyFilter");
    filter->setPlaceholderText("entity number or name");
    filter->setClearButtonEnabled(true);
    caption->setBuddy(filter);
    list_ = new HistoryListModel(this);
    records = new QTableView(this);
    records->setObjectName("historyRecords");
    records->setModel(list_);
    records->setSelectionBehavior(QAbstractItemView::SelectRows);
    records->setSelectionMode(QAbstractItemView::SingleSelection);
    records->setEditTriggers(QAbstractItemView::NoEditTriggers);
    records->verticalHeader()->hide();
    records->setWordWrap(false);
    // Each row is one font line high plus 6 pixels; word wrap is off, so one line is all a cell
    // shows.
    records->verticalHeader()->setDefaultSectionSize(records->fontMetrics().height() + 6);
    records->horizontalHeader()->setStretchLastSection(true);
    // Widths for the first six columns; the seventh, "By", stretches over what is left.
    const int widths[] = {150, 250, 80, 110, 80, 70};
    for (int c = 0; c < 6; ++c)
        records->setColumnWidth(c, widths[c]);
    record_ = new HistoryRecordModel(this);
    details = new QTreeView(this);
    details->setObjectName("historyDetails");
    details->setModel(record_);
    details->setUniformRowHeights(true);
    details->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details->header()->setStretchLastSection(true);
    // The third column, "After", stretches over what is left.
    details->setColumnWidth(0, 260);
    details->setColumnWidth(1, 300);
    status = new QLabel(this);
    status->setObjectName("historyStatus");
    problems = new QLabel(this);
    problems->setObjectName("historyProblems");
    problems->setWordWrap(true);
    // Plain text, so problem lines containing markup characters show as written.
    problems->setTextFormat(Qt::PlainText);
    QStringList lines;
    for (const auto& p : problemLines)
        lines << QString::fromStdString(db::visibleText(p));
    problems->setText(lines.join('\n'));
    // Hidden when the file was read without problems.
    problems->setVisible(!lines.isEmpty());
    restoreButton = new QPushButton("Restore…", this);
    restoreButton->setObjectName("restoreButton");
    restoreButton->setToolTip("Put back the values this write-back replaced, after a preview against the store now");
    // Neither button is auto-default, so Enter in the filter box presses neither.
    restoreButton->setAutoDefault(false);
    closeButton = new QPushButton("Close", this);
    closeButton->setObjectName("closeButton");
    closeButton->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(caption);
    top->addWidget(filter, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status, 1);
    buttons->addWidget(restoreButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // Stretch 2 against 3: the list gets two fifths of the spare height, the details three fifths.
    layout->addWidget(records, 2);
    layout->addWidget(details, 3);
    layout->addWidget(problems);
    layout->addLayout(buttons);
    resize(980, 620);

    connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) { setFilter(text); });
    connect(records->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { open(current.row()); });
    connect(restoreButton, &QPushButton::clicked, this, [this] {
        // Nothing happens when no record is opened or no handler is set.
        if (const HistoryRecord* r = opened(); r && onRestore)
            onRestore(*r);
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // First fill: every record listed, the newest opened.
    setFilter({});
}

HistoryDialog::~HistoryDialog() = default;

void HistoryDialog::setRecords(std::vector<HistoryRecord> list)
{
    // Both models drop their pointers into all_ before it is replaced, so no view reads a freed
    // record.
    record_->show(nullptr);
    list_->reset({});
    all_ = std::move(list);
    // The current filter text is applied to the new records, which also opens their first row.
    setFilter(filter->text());
}

void HistoryDialog::setFilter(const QString& text)
{
    const QString wanted = text.trimmed();
    bool number = false;
    // A text that parses as a whole integer matches by entity number through concerns only. E.g.
    // "12" never matches a description containing 12.
    const int entity = wanted.toInt(&number);
    std::vector<const HistoryRecord*> rows;
    for (const auto& r : all_) {
        bool keep = wanted.isEmpty() || (number && r.concerns(entity));
        // Descriptions are searched only for non-numeric text, stopping at the first company that
        // matches.
        for (std::size_t i = 0; !keep && !number && i < r.companies.size(); ++i)
            keep = r.companies[i].description
                && shown(*r.companies[i].description).contains(wanted, Qt::CaseInsensitive);
        if (keep)
            rows.push_back(&r);
    }
    list_->reset(std::move(rows));
    status->setText(QStringLiteral("%1 of %2 write-backs shown").arg(list_->rows.size()).arg(all_.size()));
    // Opens the first listed record, or none when the filter leaves nothing, which also disables
    // Restore.
    open(list_->rows.empty() ? -1 : 0);
    // Highlights row 0 as well, so the table and the details agree.
    if (!list_->rows.empty())
        records->selectRow(0);
}

std::vector<const HistoryRecord*> HistoryDialog::shownRecords() const
{
    return list_->rows;
}

void HistoryDialog::open(int row)
{
    // Negative or out-of-range rows open nothing.
    const HistoryRecord* r = row >= 0 && std::size_t(row) < list_->rows.size() ? list_->rows[std::size_t(row)] : nullptr;
    record_->show(r);
    // Expands every company so its settings show.
    details->expandToDepth(0);
    for (int i = 0; i < record_->rowCount(); ++i)
        details->setFirstColumnSpanned(i, {}, true);
    restoreButton->setEnabled(r != nullptr);
}

const HistoryRecord* HistoryDialog::opened() const
{
    // The record the details tree shows; null when none is opened.
    return record_->record;
}

}  // namespace app
