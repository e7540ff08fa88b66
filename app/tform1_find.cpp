// The find box above the grid, the grid's sort and ticking the companies shown.
#include "tform1.h"

#include "app/form_helpers.h"
#include "db/text_number.h"
#include "editing/shown_companies.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace app::form;

namespace {

// Esc empties the line edit it watches.
class EscClears : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                static_cast<QLineEdit*>(watched)->clear();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void TForm1::buildFindBar()
{
    FindBar1 = new QWidget(cxTabSheet1);
    FindBar1->setObjectName("FindBar1");
    auto* bar = new QHBoxLayout(FindBar1);
    bar->setContentsMargins(4, 3, 4, 3);
    auto* caption = new QLabel("Find", FindBar1);
    caption->setObjectName("lblFind");
    edtFind = new QLineEdit(FindBar1);
    edtFind->setObjectName("edtFind");
    edtFind->setPlaceholderText("Find");
    edtFind->setClearButtonEnabled(true);
    edtFind->setFixedWidth(260);
    caption->setBuddy(edtFind);
    lblFindCount = new QLabel(FindBar1);
    lblFindCount->setObjectName("lblFindCount");
    lblFindFocus = new QLabel(FindBar1);
    lblFindFocus->setObjectName("lblFindFocus");
    QPalette warn = lblFindFocus->palette();
    warn.setColor(QPalette::WindowText, QColor(160, 0, 0));
    lblFindFocus->setPalette(warn);
    lblTicked = new QLabel(FindBar1);
    lblTicked->setObjectName("lblTicked");
    // Fixed sizes: a new count re-lays out nothing else of the window.
    const QFontMetrics metrics(lblFindCount->font());
    const int height = lblFindCount->sizeHint().height();
    lblFindCount->setFixedSize(metrics.horizontalAdvance("10,000,000 of 10,000,000 companies shown") + 8, height);
    lblFindFocus->setFixedSize(metrics.horizontalAdvance("Selected Entity -2147483648 is hidden by Find") + 8, height);
    lblTicked->setFixedSize(metrics.horizontalAdvance("10,000,000 ticked, 10,000,000 of them hidden by Find") + 8, height);
    lblTicked->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(caption);
    bar->addWidget(edtFind);
    bar->addSpacing(8);
    bar->addWidget(lblFindCount);
    bar->addSpacing(16);
    bar->addWidget(lblFindFocus);
    bar->addStretch(1);
    bar->addWidget(lblTicked);
    // It may be cut on a narrow window rather than widen it.
    FindBar1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(cxTabSheet1->layout())->insertWidget(0, FindBar1);
    setTabOrder(cxPageControl1, edtFind);
    setTabOrder(edtFind, v_query);

    // Esc in the box shows every company again; Ctrl+F anywhere goes to it.
    edtFind->installEventFilter(new EscClears(edtFind));
    Find1 = new QAction("Find", this);
    Find1->setObjectName("Find1");
    Find1->setShortcut(QKeySequence::Find);
    Find1->setShortcutContext(Qt::WindowShortcut);
    addAction(Find1);
    connect(Find1, &QAction::triggered, this, [this] {
        cxPageControl1->setCurrentWidget(cxTabSheet1);
        edtFind->setFocus(Qt::ShortcutFocusReason);
        edtFind->selectAll();
    });
    connect(edtFind, &QLineEdit::textChanged, this, [this] { guarded([this] { edtFindChange(); }); });

    // A click on a header sorts by it, again the other way, a third time back to entity order.
    QHeaderView* header = v_query->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { guarded([&] { v_querySortChange(column, order); }); });

    connect(GridFilter1, &QAbstractItemModel::modelReset, this, [this] { updateFindStatus(); });
    connect(GridFilter1, &QAbstractItemModel::layoutChanged, this, [this] { updateFindStatus(); });
    connect(DataSource1, &QAbstractItemModel::dataChanged, this, [this] { updateFindStatus(); });
    connect(v_query->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { updateFindFocus(); });
}

int TForm1::firstShownRow() const
{
    return GridFilter1->rowCount() > 0 ? GridFilter1->mapToSource(GridFilter1->index(0, 0)).row() : -1;
}

namespace {

// The dataset's row of the focused company, or -1.
int rowOfCompany(const db::Dataset& grid, std::optional<std::int32_t> entity)
{
    if (!entity || !grid.active())
        return -1;
    const int field = grid.fieldIndex("_entity");
    for (int r = 0, n = grid.recordCount(); r < n; ++r)
        if (db::parseInt32(grid.text(r, field)) == entity)
            return r;
    return -1;
}

}  // namespace

void TForm1::edtFindChange()
{
    const int column = std::max(0, v_query->currentIndex().column());
    {
        // Rows going away must not move the focus to a neighbour: the focused
        // company stays focused, shown or not.
        const QScopedValueRollback<bool> quiet(syncingGrid_, true);
        GridFilter1->setFindText(edtFind->text());
    }
    syncGridTo(rowOfCompany(ZQuery2, focus_.entity()), column);
    if (v_query->currentIndex().isValid())
        v_query->scrollTo(v_query->currentIndex());
    else
        v_query->scrollToTop();
    updateFindFocus();
}

void TForm1::v_querySortChange(int column, Qt::SortOrder order)
{
    const int current = std::max(0, v_query->currentIndex().column());
    {
        const QScopedValueRollback<bool> quiet(syncingGrid_, true);
        // No column: the data source's own order, which is the entity's.
        GridFilter1->sort(column, column < 0 ? Qt::AscendingOrder : order);
    }
    syncGridTo(rowOfCompany(ZQuery2, focus_.entity()), current);
    if (v_query->currentIndex().isValid())
        v_query->scrollTo(v_query->currentIndex());
}

void TForm1::updateFindStatus()
{
    const int field = DataSource1->fieldOf(0);  // "Update DB"
    if (!ZQuery2.active() || field < 0) {
        lblFindCount->clear();
        lblTicked->clear();
        updateFindFocus();
        return;
    }
    lblFindCount->setText(
        q(editing::shownCountText(std::size_t(GridFilter1->rowCount()), std::size_t(DataSource1->rowCount()))));
    const Ticks t = ticks();
    lblTicked->setText(q(editing::tickedText(t.ticked, t.hidden)));
    updateFindFocus();
}

TForm1::Ticks TForm1::ticks() const
{
    Ticks t;
    const int field = DataSource1->fieldOf(0);  // "Update DB"
    if (!ZQuery2.active() || field < 0)
        return t;
    for (int r = 0, n = DataSource1->rowCount(); r < n; ++r)
        if (DataSource1->shownValue(r, field) == "t") {
            ++t.ticked;
            if (!GridFilter1->accepts(r))
                ++t.hidden;
        }
    return t;
}

void TForm1::updateFindFocus()
{
    // The grid shows no highlighted row while the focused company is hidden:
    // say which company the editors and "Apply Settings to Current Record" are on.
    const bool hidden = focus_.has() && GridFilter1->filtering() && !v_query->currentIndex().isValid();
    lblFindFocus->setText(hidden ? QString("Selected Entity %1 is hidden by Find").arg(*focus_.entity()) : QString());
}

void TForm1::TickShown1Click() { TickShownCompanies(true); }
void TForm1::UntickShown1Click() { TickShownCompanies(false); }

void TForm1::TickShownCompanies(bool tick)
{
    // The companies the grid shows now, whatever the sort; hidden ones keep their ticks.
    std::vector<std::int32_t> entities;
    if (ZQuery2.active()) {
        const int field = ZQuery2.fieldIndex("_entity");
        for (const int r : GridFilter1->shownSourceRows())
            if (const auto entity = db::parseInt32(ZQuery2.text(r, field)))
                entities.push_back(*entity);
    }
    if (entities.empty()) {
        showMessage(applicationTitleText(), editing::kNoCompanyShown, false);
        return;
    }
    const std::string statement = editing::tickCompaniesStatement(std::move(entities), tick);
    runOperation(
        [&] {
            writePendingEdits();  // else a tick not yet written would outlive it
            DoSqlQuery(&ZQuery3, statement);
            ZQuery2.refresh();
        },
        Refill::IfOtherCompany);
}
