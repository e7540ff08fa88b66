#include "find_bar.h"

#include "app/form_helpers.h"
#include "app/grid_focus.h"
#include "app/tform1.h"
#include "db/text_number.h"
#include "editing/shown_companies.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>

namespace app {

using form::q;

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

QLabel* label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

FindBar::FindBar(TForm1& f) : QObject(&f), form_(f)
{
    f.FindBar1 = new QWidget(f.cxTabSheet1);
    f.FindBar1->setObjectName("FindBar1");
    auto* bar = new QHBoxLayout(f.FindBar1);
    bar->setContentsMargins(4, 3, 4, 3);
    auto* caption = new QLabel("Find", f.FindBar1);
    caption->setObjectName("lblFind");
    f.edtFind = new QLineEdit(f.FindBar1);
    f.edtFind->setObjectName("edtFind");
    f.edtFind->setPlaceholderText("Find");
    f.edtFind->setClearButtonEnabled(true);
    f.edtFind->setFixedWidth(260);
    caption->setBuddy(f.edtFind);
    // Passwords show in the grid only while asked for; never remembered.
    f.ShowPasswords1 = new QCheckBox("Show passwords", f.FindBar1);
    f.ShowPasswords1->setObjectName("ShowPasswords1");
    f.lblFindCount = label(f.FindBar1, "lblFindCount");
    f.lblFindFocus = label(f.FindBar1, "lblFindFocus");
    QPalette warn = f.lblFindFocus->palette();
    warn.setColor(QPalette::WindowText, QColor(160, 0, 0));
    f.lblFindFocus->setPalette(warn);
    f.lblTicked = label(f.FindBar1, "lblTicked");
    // Fixed sizes: a new count re-lays out nothing else of the window.
    const QFontMetrics metrics(f.lblFindCount->font());
    const int height = f.lblFindCount->sizeHint().height();
    f.lblFindCount->setFixedSize(metrics.horizontalAdvance("10,000,000 of 10,000,000 companies shown") + 8, height);
    f.lblFindFocus->setFixedSize(metrics.horizontalAdvance("Selected Entity -2147483648 is hidden by Find") + 8,
                                 height);
    f.lblTicked->setFixedSize(metrics.horizontalAdvance("10,000,000 ticked, 10,000,000 of them hidden by Find") + 8,
                              height);
    f.lblTicked->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(caption);
    bar->addWidget(f.edtFind);
    bar->addSpacing(8);
    bar->addWidget(f.ShowPasswords1);
    bar->addSpacing(8);
    bar->addWidget(f.lblFindCount);
    bar->addSpacing(16);
    bar->addWidget(f.lblFindFocus);
    bar->addStretch(1);
    bar->addWidget(f.lblTicked);
    // It may be cut on a narrow window rather than widen it.
    f.FindBar1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(f.cxTabSheet1->layout())->insertWidget(0, f.FindBar1);
    QWidget::setTabOrder(f.cxPageControl1, f.edtFind);
    QWidget::setTabOrder(f.edtFind, f.ShowPasswords1);
    QWidget::setTabOrder(f.ShowPasswords1, f.v_query);

    // Esc in the box shows every company again; Ctrl+F anywhere goes to it.
    f.edtFind->installEventFilter(new EscClears(f.edtFind));
    f.Find1 = new QAction("Find", &f);
    f.Find1->setObjectName("Find1");
    f.Find1->setShortcut(QKeySequence::Find);
    f.Find1->setShortcutContext(Qt::WindowShortcut);
    f.addAction(f.Find1);
    connect(f.Find1, &QAction::triggered, this, [&f] {
        f.cxPageControl1->setCurrentWidget(f.cxTabSheet1);
        f.edtFind->setFocus(Qt::ShortcutFocusReason);
        f.edtFind->selectAll();
    });
    connect(f.edtFind, &QLineEdit::textChanged, this, [this] { form_.guarded([this] { findChanged(); }); });
    connect(f.ShowPasswords1, &QCheckBox::toggled, this, [this](bool on) {
        form_.guarded([&] {
            form_.DataSource1->setShowSecrets(on);
            // The find box and the sort go by the cells as shown.
            refresh([&] { form_.GridFilter1->refilter(); });
        });
    });

    // A click on a header sorts by it, again the other way, a third time back to entity order.
    QHeaderView* header = f.v_query->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicatorClearable(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) { form_.guarded([&] { sortChanged(column, order); }); });

    connect(f.GridFilter1, &QAbstractItemModel::modelReset, this, [this] { updateStatus(); });
    connect(f.GridFilter1, &QAbstractItemModel::layoutChanged, this, [this] { updateStatus(); });
    connect(f.DataSource1, &QAbstractItemModel::dataChanged, this, [this] { updateStatus(); });
    connect(f.v_query->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { updateFocusNote(); });
}

void FindBar::refocus(int column)
{
    TForm1& f = form_;
    f.gridFocus().syncGridTo(editing::rowOfEntity(f.session.grid(), f.session.focus().entity()), column);
    if (f.v_query->currentIndex().isValid())
        f.v_query->scrollTo(f.v_query->currentIndex());
}

void FindBar::findChanged()
{
    refresh([this] { form_.GridFilter1->setFindText(form_.edtFind->text()); });
}

void FindBar::refresh(const std::function<void()>& change)
{
    TForm1& f = form_;
    const int column = f.gridFocus().currentColumn();
    {
        // Rows going away must not move the focus to a neighbour: the focused
        // company stays focused, shown or not.
        const QScopedValueRollback<bool> quiet(f.gridFocus().quiet, true);
        change();
    }
    refocus(column);
    if (!f.v_query->currentIndex().isValid())
        f.v_query->scrollToTop();
    updateFocusNote();
}

void FindBar::sortChanged(int column, Qt::SortOrder order)
{
    TForm1& f = form_;
    const int current = f.gridFocus().currentColumn();
    {
        const QScopedValueRollback<bool> quiet(f.gridFocus().quiet, true);
        // No column: the data source's own order, which is the entity's.
        f.GridFilter1->sort(column, column < 0 ? Qt::AscendingOrder : order);
    }
    refocus(current);
}

void FindBar::updateStatus()
{
    TForm1& f = form_;
    if (!f.session.loaded() || f.DataSource1->fieldOf(0) < 0) {
        f.lblFindCount->clear();
        f.lblTicked->clear();
    } else {
        f.lblFindCount->setText(q(editing::shownCountText(std::size_t(f.GridFilter1->rowCount()),
                                                          std::size_t(f.DataSource1->rowCount()))));
        const Ticks t = ticks();
        f.lblTicked->setText(q(editing::tickedText(t.ticked, t.hidden)));
    }
    updateFocusNote();
}

FindBar::Ticks FindBar::ticks() const
{
    const TForm1& f = form_;
    Ticks t;
    const int field = f.DataSource1->fieldOf(0);  // "Update DB"
    if (!f.session.loaded() || field < 0)
        return t;
    for (int r = 0, n = f.DataSource1->rowCount(); r < n; ++r)
        if (f.DataSource1->shownValue(r, field) == "t") {
            ++t.ticked;
            if (!f.GridFilter1->accepts(r))
                ++t.hidden;
        }
    return t;
}

void FindBar::updateFocusNote()
{
    // The grid shows no highlighted row while the focused company is hidden:
    // say which company the editors and "Apply Settings to Current Record" are on.
    const TForm1& f = form_;
    const auto& focus = f.session.focus();
    const bool hidden = focus.has() && f.GridFilter1->filtering() && !f.v_query->currentIndex().isValid();
    f.lblFindFocus->setText(hidden ? QString("Selected Entity %1 is hidden by Find").arg(*focus.entity()) : QString());
}

void FindBar::tickShown(bool tick)
{
    TForm1& f = form_;
    // The companies the grid shows now, whatever the sort; hidden ones keep their ticks.
    std::vector<std::int32_t> entities;
    if (f.session.loaded()) {
        const db::Dataset& grid = f.session.grid();
        const int field = grid.fieldIndex(settings::kEntityColumn);
        for (const int r : f.GridFilter1->shownSourceRows())
            if (const auto entity = db::parseInt32(grid.text(r, field)))
                entities.push_back(*entity);
    }
    if (entities.empty()) {
        f.showMessage(form::applicationTitleText(), editing::kNoCompanyShown, false);
        return;
    }
    f.runOperation([&] { f.session.tickCompanies(std::move(entities), tick); }, TForm1::Refill::IfOtherCompany);
}

}  // namespace app
