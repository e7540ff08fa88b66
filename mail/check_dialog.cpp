/*
 * Builds the modal check window around a CompanyCheck and keeps its table in step with it. The
 * check's callbacks feed the progress bar, forward each outcome, queue one re-sort per burst of
 * updates, and finish the window through ended(). ResultModel shows the check's own rows through a
 * list of indices in failed-first order. A table row is therefore mapped back to a company index
 * with rowAt before rows, companies or transcripts are read, since all three share that index.
 * Copy, Save As and Tick Failed are enabled only once the check has finished, and closing the
 * window earlier cancels the check.
 */
#include "check_dialog.h"

#include "editing/message_boxes.h"
#include "editing/save_file.h"
#include "mail/company_check.h"
#include "mail/dialogue_view.h"
#include "mail/outcome.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mail {

// The rows in failed-first order, re-sorted as outcomes come in.
class ResultModel : public QAbstractTableModel {
public:
    // rows_ refers to the check's row vector instead of copying it, so the table shows outcomes as
    // they are filled in. The vector must outlive the model.
    explicit ResultModel(const std::vector<ResultRow>& rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(rows)
    {
        order_ = failedFirst(rows_);
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(order_.size()); }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(reportColumns().size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(order_.size()))
            return {};
        // Maps the view's row through order_ to an index into the check's rows.
        const ResultRow& r = rows_[order_[index.row()]];
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return QString::fromStdString(reportCells(r)[index.column()]);
        // Only column 3 of a finished row is coloured: dark green when it passed, red when it
        // failed.
        if (role == Qt::ForegroundRole && index.column() == 3 && r.done)
            return QColor(r.ok ? Qt::darkGreen : Qt::red);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return QString::fromStdString(reportColumns()[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }
    // at() throws for a row outside the table, so showDialogue checks the range before calling it.
    std::size_t rowAt(int tableRow) const { return order_.at(std::size_t(tableRow)); }
    void reorder()
    {
        // The row order changes, so the layout signals let views remap their selection and current
        // index. dataChanged then repaints every cell, because the outcomes' text has changed as
        // well.
        emit layoutAboutToBeChanged();
        order_ = failedFirst(rows_);
        emit layoutChanged();
        emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
    }

private:
    const std::vector<ResultRow>& rows_;
    std::vector<std::size_t> order_;
};

CheckDialog::CheckDialog(std::vector<Company> companies, CheckOptions options, QWidget* parent)
    : QDialog(parent), check_(std::move(companies), std::move(options))
{
    setObjectName("CheckDialog");
    setWindowTitle("Check Mail Servers");
    setModal(true);
    // onOutcome is read each time an outcome arrives, so callers may set it after construction.
    check_.onOutcome = [this](const ResultRow& row) {
        if (onOutcome)
            onOutcome(row);
    };
    // Moves the bar to the number of finished groups and asks for a deferred re-sort.
    check_.onProgress = [this](std::size_t done) {
        CheckProgress->setValue(int(done));
        showLater();
    };
    check_.onFinished = [this] { ended(); };

    CheckStatus = new QLabel(this);
    CheckStatus->setObjectName("CheckStatus");
    CheckProgress = new QProgressBar(this);
    CheckProgress->setObjectName("CheckProgress");
    // The bar's range is the group count, the same unit that onProgress reports.
    CheckProgress->setRange(0, int(check_.groupCount()));
    CheckProgress->setValue(0);
    // The model borrows the rows owned by check_, which lives exactly as long as this dialog.
    model_ = new ResultModel(check_.rows(), this);
    CheckTable = new QTableView(this);
    CheckTable->setObjectName("CheckTable");
    CheckTable->setModel(model_);
    CheckTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    CheckTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CheckTable->setWordWrap(false);
    CheckTable->verticalHeader()->hide();
    CheckTable->verticalHeader()->setDefaultSectionSize(CheckTable->fontMetrics().height() + 6);
    CheckTable->horizontalHeader()->setStretchLastSection(true);
    // One width per column for all seven columns; column 3 is sized again in ended().
    const int widths[] = {70, 180, 170, 600, 70, 220, 60};
    for (int c = 0; c < 7; ++c)
        CheckTable->setColumnWidth(c, widths[c]);

    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // A focused button does not become the default, so Enter does not press it; Close becomes
        // the default only in ended().
        b->setAutoDefault(false);
        return b;
    };
    CancelButton = button("CancelButton", "Cancel");
    CopyButton = button("CopyButton", "Copy");
    SaveAsButton = button("SaveAsButton", "Save As...");
    CloseButton = button("CloseButton", "Close");
    TickFailedButton = button("TickFailedButton", "Tick Failed Companies");
    TickFailedButton->setToolTip("Tick exactly the companies whose row failed, untick every other one, and close");
    TickFailedButton->setEnabled(false);
    // The Tick button stays hidden until offerTickFailed gives it a callback.
    TickFailedButton->hide();
    CopyButton->setEnabled(false);
    SaveAsButton->setEnabled(false);
    CloseButton->setEnabled(false);
    // Cancel asks the check to stop and marks the run, so that the final status starts with
    // "Cancelled: ".
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        check_.cancel();
    });
    connect(CopyButton, &QPushButton::clicked, this, [this] { copy(); });
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { saveAs(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { accept(); });
    // A click does nothing when no tick callback was set.
    connect(TickFailedButton, &QPushButton::clicked, this, [this] {
        if (tickFailed_)
            tickFailed_(failedEntities());
    });
    // A double-click or Enter on a row shows its conversation.
    connect(CheckTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { showDialogue(i.row()); });
    // The filter catches Enter on the table; see eventFilter.
    CheckTable->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(CheckProgress, 1);
    top->addWidget(CancelButton);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CheckStatus, 1);
    bottom->addWidget(TickFailedButton);
    bottom->addWidget(CopyButton);
    bottom->addWidget(SaveAsButton);
    bottom->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(CheckTable, 1);
    layout->addLayout(bottom);
    resize(1440, 440);

    // The opening status uses attemptCount and the row count, so 1 attempt for 3 companies reads
    // "Checking 1 server for 3 companies...".
    const std::size_t tried = check_.attemptCount(), checked = check_.rows().size();
    CheckStatus->setText(QString("Checking %1 server%2 for %3 compan%4...")
                             .arg(tried)
                             .arg(tried == 1 ? "" : "s")
                             .arg(checked)
                             .arg(checked == 1 ? "y" : "ies"));

    // These are the defaults that tests replace: a file dialog suggesting mail_server_check.csv, a
    // message box titled like the window, and a modal view.
    chooseCsvFile = [this] {
        return QFileDialog::getSaveFileName(this, "Save As", "mail_server_check.csv", "CSV files (*.csv)");
    };
    showError = [this](const QString& text) { editing::showMessageBox(this, windowTitle(), text, true); };
    runDialogue = [](DialogueView& view) { view.exec(); };
}

CheckDialog::~CheckDialog() = default;

void CheckDialog::start()
{
    check_.start();
}

void CheckDialog::showLater()
{
    // Many outcomes can arrive at once: the table re-sorts once for them.
    if (refreshQueued_)
        return;
    refreshQueued_ = true;
    // A zero-delay timer fires after the current burst of callbacks, so several outcomes lead to
    // one reorder. The flag is cleared first, so that outcomes arriving later queue another.
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        model_->reorder();
    });
}

void CheckDialog::ended()
{
    // Once this is set, a later call to offerTickFailed can enable the Tick button.
    finished_ = true;
    model_->reorder();
    // The outcomes' whole text, as far as the window allows.
    CheckTable->resizeColumnToContents(3);
    // Column 3 is sized to its longest text, then held between 300 and 640 pixels.
    CheckTable->setColumnWidth(3, std::clamp(CheckTable->columnWidth(3), 300, 640));
    const std::vector<ResultRow>& rows = check_.rows();
    std::size_t failed = 0;
    // Every row that is not ok counts as failed, including rows without an entity, which
    // failedEntities leaves out.
    for (const ResultRow& r : rows)
        failed += r.ok ? 0 : 1;
    CheckStatus->setText(QString("%1%2 failed, %3 OK. Double-click a row (or press Enter) for its SMTP conversation.")
                             .arg(cancelled_ ? "Cancelled: " : "")
                             .arg(failed)
                             .arg(rows.size() - failed));
    CancelButton->setEnabled(false);
    CopyButton->setEnabled(true);
    SaveAsButton->setEnabled(true);
    CloseButton->setEnabled(true);
    CloseButton->setDefault(true);
    // Tick stays disabled when no failed row has an entity.
    TickFailedButton->setEnabled(!failedEntities().empty());
}

void CheckDialog::offerTickFailed(std::function<void(const std::vector<std::int32_t>&)> tick)
{
    tickFailed_ = std::move(tick);
    // An empty function hides the button again. The button is enabled only after the check has
    // finished with a failed company.
    TickFailedButton->setVisible(bool(tickFailed_));
    TickFailedButton->setEnabled(tickFailed_ && finished_ && !failedEntities().empty());
}

std::vector<std::int32_t> CheckDialog::failedEntities() const
{
    std::vector<std::int32_t> out;
    // Only finished, failed rows with an entity qualify, so the editors' settings row never does.
    // The order follows the check's rows, not the table.
    for (const ResultRow& r : check_.rows())
        if (r.done && !r.ok && r.entity)
            out.push_back(*r.entity);
    return out;
}

std::string CheckDialog::dialogue(std::size_t company) const
{
    const ServerSettings& s = check_.companies()[company].settings;
    // The one company index selects the settings, the row and the transcript alike, and the
    // username and password go to dialogueText along with them.
    return dialogueText(check_.rows()[company], check_.transcript(company), s.username, s.password);
}

void CheckDialog::showDialogue(int tableRow)
{
    // Also covers the −1 row that Enter passes when the table has no current index.
    if (tableRow < 0 || tableRow >= model_->rowCount({}))
        return;
    const std::size_t company = model_->rowAt(tableRow);
    const ResultRow& r = check_.rows()[company];
    // A row without an entity is titled as the editors' settings.
    const QString title = "SMTP conversation: "
                          + QString::fromStdString(r.entity ? "company " + std::to_string(*r.entity)
                                                            : std::string("the editors' settings"));
    DialogueView view(title, QString::fromStdString(dialogue(company)), this);
    // runDialogue decides how the view is shown; by default exec() blocks until the view is
    // closed.
    runDialogue(view);
}

bool CheckDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a row shows its conversation; it does not close the window.
    if (watched == CheckTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            showDialogue(CheckTable->currentIndex().row());
            // Consuming the key keeps QDialog from treating Enter as accepting the window.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CheckDialog::copy()
{
    // Copies the rows as tab-separated text in check order, not in table order.
    QApplication::clipboard()->setText(QString::fromStdString(tsvText(check_.rows())));
}

void CheckDialog::saveAs()
{
    const QString path = chooseCsvFile();
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    try {
        // A failed write arrives as an exception and is shown through showError, and the window
        // stays open.
        editing::saveFile(path.toStdString(), csvText(check_.rows()));
    } catch (const std::exception& e) {
        showError(QString::fromStdString(e.what()));
    }
}

void CheckDialog::reject()
{
    // Closing the window ends what still runs.
    if (!finished_) {
        // Escape and the window's close button both arrive here. An unfinished check is cancelled
        // and marked, so its status reads as cancelled.
        cancelled_ = true;
        check_.cancel();
    }
    QDialog::reject();
}

}  // namespace mail
