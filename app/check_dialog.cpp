/*
 * Runs a mail-server check over a list of companies in a modal dialog, or, given a SendRequest, a
 * test-message sending; CheckResultModel shows the CompanyCheck's rows. build makes a fresh
 * CompanyCheck from the options and wires its callbacks; start launches it; ended records the
 * finish, re-sorts and enables the result actions. started_, finished_ and cancelled_ drive
 * enableButtons and keep setOptions, setDelivery and checkAgain from rebuilding during a run. File
 * choice, errors, dialogs and the send run go through replaceable std::function members, and a
 * sending is a second CheckDialog run through runSend.
 */
#include "check_dialog.h"

#include "db/text_encoding.h"
#include "app/message_boxes.h"
#include "activity/save_file.h"
#include "mail/company_check.h"
#include "app/check_result_model.h"
#include "app/dialogue_view.h"
#include "mail/outcome.h"
#include "mail/output_formats.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

using namespace mail;

CheckDialog::CheckDialog(std::vector<Company> companies, CheckOptions options, QWidget* parent,
                         std::optional<SendRequest> send)
    : QDialog(parent), companies_(std::move(companies)), send_(std::move(send))
{
    setObjectName(send_ ? "SendDialog" : "CheckDialog");
    setWindowTitle(send_ ? "Send Test Messages" : "Check Mail Servers");
    setModal(true);

    CheckStatus = new QLabel(this);
    CheckStatus->setObjectName("CheckStatus");
    CheckProgress = new QProgressBar(this);
    CheckProgress->setObjectName("CheckProgress");
    model_ = new CheckResultModel(this);
    CheckTable = new QTableView(this);
    CheckTable->setObjectName("CheckTable");
    CheckTable->setModel(model_);
    CheckTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    CheckTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CheckTable->setWordWrap(false);
    CheckTable->verticalHeader()->hide();
    // Rows are one text line high plus a small margin.
    CheckTable->verticalHeader()->setDefaultSectionSize(CheckTable->fontMetrics().height() + 6);
    CheckTable->horizontalHeader()->setStretchLastSection(true);

    auto button = [this](const char* name, const char* text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    CancelButton = button("CancelButton", "Cancel");
    CopyButton = button("CopyButton", "Copy");
    SaveAsButton = button("SaveAsButton", "Save As...");
    CloseButton = button("CloseButton", "Close");
    TickFailedButton = button("TickFailedButton", "Tick Failed Companies");
    TickFailedButton->setToolTip("Tick exactly the companies whose row failed, untick every other one, and close");
    TickWarnedButton = button("TickWarnedButton", "Tick Failed and Warned Companies");
    TickWarnedButton->setToolTip(
        "Tick exactly the companies whose row failed or has a warning, untick every other one, and close");
    CheckAgainButton = button("CheckAgainButton", "Check Again");
    CheckAgainButton->setToolTip("Check the same companies again with this recipient and pace");
    SendTestButton = button("SendTestButton", "Send Test Message…");
    SendTestButton->setToolTip("Send each company's own test message to an address you give, after asking once");
    AlsoBccCheck = new QCheckBox("Also to the BCC address", this);
    AlsoBccCheck->setObjectName("AlsoBccCheck");
    AlsoBccCheck->setToolTip("A copy of each test message to the company's Default BCC Address too");
    ProbeRecipient = new QLineEdit(this);
    ProbeRecipient->setObjectName("ProbeRecipient");
    ProbeRecipient->setPlaceholderText("each company's From address");
    ProbeRecipient->setToolTip("The recipient the check tries (RCPT TO); no message is sent to it");
    PerServer = new QSpinBox(this);
    PerServer->setObjectName("PerServer");
    PerServer->setRange(1, 16);
    PerServer->setToolTip("At most this many connections at once to one mail server (host and port)");
    DeliveryCheck = new QCheckBox("Delivery", this);
    DeliveryCheck->setObjectName("DeliveryCheck");
    DeliveryCheck->setChecked(false);  // the caller turns it on (setDelivery)
    DeliveryCheck->setToolTip("Also check whether each company's mail passes SPF and DMARC at the receiver: its From "
                              "domain's records against the server that sends it");
    DnsServer = new QLineEdit(this);
    DnsServer->setObjectName("DnsServer");
    DnsServer->setPlaceholderText("the system's DNS");
    DnsServer->setToolTip("The DNS server the delivery check asks, ADDRESS or ADDRESS:PORT (UDP and TCP); empty: "
                          "the system's");
    // These stay hidden until offerTickFailed supplies a callback.
    for (QPushButton* b : {TickFailedButton, TickWarnedButton})
        b->hide();
    // check_ always exists here: build runs at the end of the constructor, and Cancel is enabled
    // only while a run is going.
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        check_->cancel();
    });
    connect(CopyButton, &QPushButton::clicked, this, [this] { copy(); });
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { saveAs(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { accept(); });
    connect(CheckAgainButton, &QPushButton::clicked, this, [this] { checkAgain(); });
    connect(SendTestButton, &QPushButton::clicked, this, [this] { sendTestMessages(); });
    connect(TickFailedButton, &QPushButton::clicked, this, [this] {
        if (tickFailed_)
            tickFailed_(failedEntities());
    });
    connect(TickWarnedButton, &QPushButton::clicked, this, [this] {
        if (tickFailed_)
            tickFailed_(failedEntities(true));
    });
    // Hands the trimmed recipient and pace to onFieldsChanged, when set. The current check keeps
    // its options until checkAgain rebuilds it.
    auto remember = [this] {
        if (onFieldsChanged)
            onFieldsChanged(ProbeRecipient->text().trimmed(), PerServer->value());
    };
    connect(ProbeRecipient, &QLineEdit::editingFinished, this, remember);
    connect(PerServer, &QSpinBox::valueChanged, this, remember);
    auto rememberDelivery = [this] {
        if (onDeliveryChanged)
            onDeliveryChanged(DeliveryCheck->isChecked(), DnsServer->text().trimmed());
    };
    connect(DeliveryCheck, &QCheckBox::toggled, this, rememberDelivery);
    connect(DnsServer, &QLineEdit::editingFinished, this, rememberDelivery);
    // A double-click or Enter on a row shows its conversation.
    connect(CheckTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { showDialogue(i.row()); });
    // Filtered so that Enter on the table opens a conversation instead of pressing the dialog's
    // default button.
    CheckTable->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(CheckProgress, 1);
    top->addWidget(CancelButton);
    auto* fields = new QHBoxLayout;
    auto* recipientLabel = new QLabel("Probe recipient", this);
    recipientLabel->setBuddy(ProbeRecipient);
    auto* perServerLabel = new QLabel("Per server", this);
    perServerLabel->setBuddy(PerServer);
    fields->addWidget(recipientLabel);
    fields->addWidget(ProbeRecipient, 1);
    fields->addWidget(perServerLabel);
    fields->addWidget(PerServer);
    auto* dnsLabel = new QLabel("DNS server", this);
    dnsLabel->setBuddy(DnsServer);
    fields->addWidget(DeliveryCheck);
    fields->addWidget(dnsLabel);
    fields->addWidget(DnsServer);
    fields->addWidget(CheckAgainButton);
    fields->addSpacing(24);
    fields->addWidget(SendTestButton);
    fields->addWidget(AlsoBccCheck);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CheckStatus, 1);
    bottom->addWidget(TickFailedButton);
    bottom->addWidget(TickWarnedButton);
    bottom->addWidget(CopyButton);
    bottom->addWidget(SaveAsButton);
    bottom->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(fields);
    layout->addWidget(CheckTable, 1);
    layout->addLayout(bottom);
    // Wide enough for the outcomes' words, but never wider than the screen.
    QSize size(1440, 440);
    // For example, an available area of 1366x728 bounds 1440x440 to 1334x440.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(32, 32));
    resize(size);
    if (send_) {
        // The window of test messages sends; it neither checks again nor sends more.
        for (QWidget* w : {static_cast<QWidget*>(recipientLabel), static_cast<QWidget*>(ProbeRecipient),
                           static_cast<QWidget*>(perServerLabel), static_cast<QWidget*>(PerServer),
                           static_cast<QWidget*>(CheckAgainButton), static_cast<QWidget*>(SendTestButton),
                           static_cast<QWidget*>(AlsoBccCheck), static_cast<QWidget*>(DeliveryCheck),
                           static_cast<QWidget*>(dnsLabel), static_cast<QWidget*>(DnsServer)})
            w->hide();
    }

    // Each interactive step goes through one of these members, so a caller can replace them before
    // they are used.
    chooseCsvFile = [this] {
        return QFileDialog::getSaveFileName(this, "Save As", send_ ? "test_messages.csv" : "mail_server_check.csv",
                                            "CSV files (*.csv)");
    };
    showError = [this](const QString& text) { app::showMessageBox(this, windowTitle(), text, true); };
    runDialogue = [](DialogueView& view) { view.exec(); };
    askTestAddress = [this] {
        return QInputDialog::getText(this, "Send Test Message", "Send each company's test message to:");
    };
    confirmSend = [this](const QString& question) { return app::askYesNo(this, "Send Test Message", question); };
    runSend = [](CheckDialog& sending) {
        sending.start();
        sending.exec();
    };
    // Runs last, because build fills and reads the widgets made above.
    build(std::move(options));
}

CheckDialog::~CheckDialog() = default;

void CheckDialog::build(CheckOptions options)
{
    ProbeRecipient->setText(QString::fromStdString(options.recipient));
    {
        // Blocked so that setting the value does not fire `remember` and report a change the user
        // never made.
        const QSignalBlocker quiet(PerServer);
        PerServer->setValue(options.perServer);
    }
    // Any previous CompanyCheck is destroyed here, and model_ is pointed at the new rows below.
    check_ = std::make_unique<CompanyCheck>(companies_, std::move(options), send_);
    check_->onOutcome = [this](const ResultRow& row) {
        if (onOutcome)
            onOutcome(row);
    };
    check_->onProgress = [this](std::size_t done) {
        CheckProgress->setValue(int(done));
        showLater();
    };
    check_->onFinished = [this] { ended(); };
    // Test messages are the sending's own; the delivery check goes with a check.
    const std::string dnsServer = DnsServer->text().trimmed().toStdString();
    // Delivery is added only for a check, never a sending, and only when the DNS field is empty
    // (the system's DNS) or valid. An invalid server leaves delivery off until checkAgain reports
    // it.
    if (!send_ && DeliveryCheck->isChecked() && (dnsServer.empty() || mail::dnsServerProblem(dnsServer).empty())) {
        mail::DnsOptions dns;
        dns.server = dnsServer;
        check_->checkDelivery(std::move(dns));
        check_->onDelivery = [this](const ResultRow& row) {
            showLater();
            if (onDelivery)
                onDelivery(row);
        };
    }
    // Each build starts a new run, so every flag is cleared for enableButtons.
    started_ = finished_ = cancelled_ = false;
    model_->setRows(&check_->rows());
    // The bar's range is groupCount, so the `done` count from onProgress must be in groups, not
    // rows.
    CheckProgress->setRange(0, int(check_->groupCount()));
    CheckProgress->setValue(0);
    // Starting widths for columns 0 to 9; the outcome column is refitted in ended.
    const int widths[] = {70, 180, 170, 70, 600, 70, 220, 300, 60, 600};
    for (int c = 0; c < int(std::size(widths)); ++c)
        CheckTable->setColumnWidth(c, widths[c]);
    const std::size_t tried = check_->attemptCount(), checked = check_->rows().size();
    // For example, 3 servers for 1 company reads "Checking 3 servers for 1 company...".
    CheckStatus->setText(QString("%1 %2 server%3 for %4 compan%5...")
                             .arg(send_ ? "Sending through" : "Checking")
                             .arg(tried)
                             .arg(tried == 1 ? "" : "s")
                             .arg(checked)
                             .arg(checked == 1 ? "y" : "ies"));
    enableButtons();
}

void CheckDialog::setOptions(CheckOptions options)
{
    // Ignored once a run has started, because build would replace the running check.
    if (!started_)
        build(std::move(options));
}

void CheckDialog::setDelivery(bool on, const QString& dnsServer)
{
    if (started_)
        return;
    // Signals are blocked so rememberDelivery does not report the caller's own values back. The
    // rebuild then applies the delivery settings to the current options.
    const QSignalBlocker quietCheck(DeliveryCheck), quietServer(DnsServer);
    DeliveryCheck->setChecked(on);
    DnsServer->setText(dnsServer);
    build(check_->options());
}

void CheckDialog::start()
{
    if (started_)
        return;
    started_ = true;
    enableButtons();
    check_->start();
}

void CheckDialog::enableButtons()
{
    // `done` also covers "not yet started", so Check Again works before the first run.
    const bool done = finished_ || !started_;
    CancelButton->setEnabled(started_ && !finished_);
    CopyButton->setEnabled(finished_);
    SaveAsButton->setEnabled(finished_);
    CloseButton->setEnabled(finished_);
    CheckAgainButton->setEnabled(done);
    SendTestButton->setEnabled(finished_);
    // Each tick button needs a callback, a finished run and at least one matching row.
    TickFailedButton->setEnabled(tickFailed_ && finished_ && !failedEntities().empty());
    TickWarnedButton->setEnabled(tickFailed_ && finished_ && !failedEntities(true).empty());
}

void CheckDialog::showLater()
{
    // Many outcomes can arrive at once: the table re-sorts once for them.
    if (refreshQueued_)
        return;
    // Only the first call in an event-loop pass schedules a reorder; later calls return until it
    // runs.
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        model_->reorder();
    });
}

void CheckDialog::ended()
{
    finished_ = true;
    model_->reorder();
    // The outcomes' whole text, as far as the window allows.
    CheckTable->resizeColumnToContents(ColOutcome);
    // For example, contents wanting 900 pixels get 640, and contents wanting 120 get 300.
    CheckTable->setColumnWidth(ColOutcome, std::clamp(CheckTable->columnWidth(ColOutcome), 300, 640));
    std::size_t failed = 0, warned = 0;
    for (const ResultRow& r : check_->rows()) {
        // Only OK rows in the Warning state count as warned, so failed, warned and the OK
        // remainder add up to all rows.
        failed += r.ok() ? 0 : 1;
        warned += r.ok() && r.state == State::Warning ? 1 : 0;
    }
    const std::size_t all = check_->rows().size();
    CheckStatus->setText(
        QString("%1%2 failed, %3 with warnings, %4 OK. Double-click a row (or press Enter) for its SMTP conversation.")
            .arg(cancelled_ ? "Cancelled: " : "")
            .arg(failed)
            .arg(warned)
            .arg(all - failed - warned));
    enableButtons();
    CloseButton->setDefault(true);
}

void CheckDialog::checkAgain()
{
    // Refused while a run is in progress.
    if (started_ && !finished_)
        return;
    CheckOptions options = check_->options();
    options.recipient = ProbeRecipient->text().trimmed().toStdString();
    options.perServer = PerServer->value();
    // An empty recipient is accepted without a check; the placeholder names what it stands for.
    if (!options.recipient.empty())
        if (const std::string problem = addressProblem("The probe recipient", options.recipient); !problem.empty()) {
            showError(QString::fromStdString(problem));
            return;
        }
    // The DNS field is checked only when delivery is on; empty means the system's DNS.
    if (const std::string dns = DnsServer->text().trimmed().toStdString(); DeliveryCheck->isChecked() && !dns.empty())
        if (const std::string problem = mail::dnsServerProblem(dns); !problem.empty()) {
            showError(QString::fromStdString(db::visibleText(problem)) + ": give ADDRESS or ADDRESS:PORT, or leave it empty for the system's DNS.");
            return;
        }
    if (onFieldsChanged)
        onFieldsChanged(QString::fromStdString(options.recipient), options.perServer);
    build(std::move(options));
    start();
}

void CheckDialog::sendTestMessages()
{
    // Runs only after a finished check, and never from a sending dialog, so sendings do not nest.
    if (!finished_ || send_)
        return;
    const QString address = askTestAddress().trimmed();
    if (address.isEmpty())
        return;
    if (const std::string problem = addressProblem("The address", address.toStdString()); !problem.empty()) {
        showError(QString::fromStdString(problem));
        return;
    }
    CheckOptions options = check_->options();
    options.perServer = PerServer->value();
    // A second dialog on the stack, with the same companies and options but the given address.
    // Only onOutcome is passed on, so its results reach the same receiver.
    CheckDialog sending(companies_, options, this, SendRequest{address.toStdString(), AlsoBccCheck->isChecked()});
    sending.onOutcome = onOutcome;
    // The count comes from the built but unstarted check. With zero messages no question is asked,
    // and runSend still runs.
    const std::size_t n = sending.check().messageCount();
    // Real mail: asked once, with No the default.
    if (n > 0
        && !confirmSend(QString("Send %1 test message%2 to %3?")
                            .arg(n)
                            .arg(n == 1 ? "" : "s")
                            .arg(QString::fromStdString(db::visibleText(address.toStdString())))))
        return;
    // By default runSend starts the sending and shows it modally; the dialog is destroyed when
    // this function returns.
    runSend(sending);
}

void CheckDialog::offerTickFailed(std::function<void(const std::vector<std::int32_t>&)> tick)
{
    tickFailed_ = std::move(tick);
    TickFailedButton->setVisible(bool(tickFailed_));
    TickWarnedButton->setVisible(bool(tickFailed_));
    enableButtons();
}

std::vector<std::int32_t> CheckDialog::failedEntities(bool warned) const
{
    std::vector<std::int32_t> out;
    for (const ResultRow& r : check_->rows())
        if (r.done && r.entity && (!r.ok() || (warned && r.state == State::Warning)))
            out.push_back(*r.entity);
    return out;
}

std::string CheckDialog::dialogue(std::size_t company) const
{
    // One index selects the company, its conversation and its row.
    const ServerSettings& s = check_->companies()[company].settings;
    const Conversation c = check_->conversation(company);
    return dialogueText(check_->rows()[company], {c.login.get(), c.own.get(), c.closing.get()}, s.username,
                        s.password);
}

void CheckDialog::showDialogue(int tableRow)
{
    // currentIndex().row() is -1 when nothing is selected, so out-of-range rows are ignored.
    if (tableRow < 0 || tableRow >= model_->rowCount({}))
        return;
    // The table is re-sorted, so rowAt maps a view row back to its company index.
    const std::size_t company = model_->rowAt(tableRow);
    const ResultRow& r = check_->rows()[company];
    const QString title = "SMTP conversation: "
                          + QString::fromStdString(r.entity ? "company " + std::to_string(*r.entity)
                                                            : std::string("the editors' settings"));
    DialogueView view(title, QString::fromStdString(dialogue(company)), this);
    runDialogue(view);
}

bool CheckDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a row shows its conversation; it does not close the window.
    if (watched == CheckTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            showDialogue(CheckTable->currentIndex().row());
            // Consumed so the dialog's default button does not also fire.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CheckDialog::copy()
{
    QApplication::clipboard()->setText(QString::fromStdString(tsvText(check_->rows())));
}

void CheckDialog::saveAs()
{
    const QString path = chooseCsvFile();
    if (path.isEmpty())
        return;
    // A failed save is shown in the error box; it does not propagate.
    try {
        activity::saveFile(path.toStdString(), csvText(check_->rows()));
    } catch (const std::exception& e) {
        showError(QString::fromStdString(e.what()));
    }
}

void CheckDialog::reject()
{
    // Closing the window ends what still runs.
    if (started_ && !finished_) {
        cancelled_ = true;
        check_->cancel();
    }
    QDialog::reject();
}

void CheckDialog::setEarlierRun(std::optional<mail::RunState> before)
{
    model_->setEarlierRun(std::move(before));
}

}  // namespace app
