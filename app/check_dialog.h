#pragma once
// The modal window of a mail-server check: progress, Cancel, the table of
// outcomes (failed rows first, then warned ones), Copy and Save As, the
// probe's recipient and the pace per server (Check Again), and a real test
// message of each company on request.
#include "mail/check_plan.h"
#include "mail/session_scheduler.h"
#include "mail/company_check.h"
#include "mail/report.h"
#include "mail/run_state.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

namespace app {

class DialogueView;
class CheckResultModel;

class CheckDialog : public QDialog {
public:
    // `send`: the window of test messages, which sends instead of checking.
    CheckDialog(std::vector<mail::Company> companies, mail::CheckOptions options, QWidget* parent = nullptr,
                std::optional<mail::SendRequest> send = {});
    ~CheckDialog() override;

    // Starts the attempts; they run while the event loop does (exec()).
    void start();
    bool finished() const { return finished_; }
    const std::vector<mail::ResultRow>& rows() const { return check_->rows(); }
    const mail::CompanyCheck& check() const { return *check_; }
    // Distinct attempts made for the companies.
    std::size_t checkCount() const { return check_->groupCount(); }
    const mail::CheckOptions& options() const { return check_->options(); }
    // Before start(): the options the check runs with (the fields show them).
    void setOptions(mail::CheckOptions options);
    // Before start(): whether the check also asks the DNS whether each
    // company's mail passes SPF and DMARC, and the DNS server it asks (empty:
    // the system's). The fields show them.
    void setDelivery(bool on, const QString& dnsServer);
    // The nightly run's state (smtp-settings-check --state): each row's
    // "Since" beside its state. Only read, never written here.
    void setEarlierRun(std::optional<mail::RunState> before);

    void copy();
    void saveAs();
    // "Check Again": the same companies with the recipient and the pace the fields hold.
    void checkAgain();
    // "Send Test Message…": asks for the address, confirms, and sends.
    void sendTestMessages();

    // Shows "Tick Failed Companies" and "Tick Failed and Warned Companies" (a
    // check of the grid's companies): once the check has finished with such
    // a row they call `tick` with those companies; `tick` closes the window
    // when it has ticked them.
    void offerTickFailed(std::function<void(const std::vector<std::int32_t>& entities)> tick);
    // The companies whose row failed (and, with `warned`, those warned of), in the order given.
    std::vector<std::int32_t> failedEntities(bool warned = false) const;
    // Shows the SMTP conversation of the table's row `tableRow`.
    void showDialogue(int tableRow);
    // The conversation's text for a company (index into the list given).
    std::string dialogue(std::size_t company) const;

    // One call per company as its outcome is known.
    std::function<void(const mail::ResultRow& row)> onOutcome;
    // One call per company as its delivery verdict is known.
    std::function<void(const mail::ResultRow& row)> onDelivery;
    // The probe's recipient and the pace, as edited; the caller remembers them.
    std::function<void(const QString& recipient, int perServer)> onFieldsChanged;
    // The delivery fields, as edited; the caller remembers them.
    std::function<void(bool on, const QString& dnsServer)> onDeliveryChanged;
    // Where "Save As..." writes; an empty name cancels. Tests replace it.
    std::function<QString()> chooseCsvFile;
    // Shows a failure to save. Tests replace it.
    std::function<void(const QString& text)> showError;
    // Shows a row's conversation; by default modal. Tests replace it.
    std::function<void(DialogueView& view)> runDialogue;
    // The test messages' address; empty cancels. Tests replace it.
    std::function<QString()> askTestAddress;
    // "Send N test messages to ADDRESS?", No the default; true sends. Tests replace it.
    std::function<bool(const QString& question)> confirmSend;
    // Runs the window of the test messages (starts it, then exec). Tests replace it.
    std::function<void(CheckDialog& sending)> runSend;

    QLabel* CheckStatus;
    QProgressBar* CheckProgress;
    QTableView* CheckTable;
    QLineEdit* ProbeRecipient;
    QSpinBox* PerServer;
    QCheckBox* AlsoBccCheck;
    QCheckBox* DeliveryCheck;  // "Delivery": SPF, DMARC and DKIM through the DNS
    QLineEdit* DnsServer;
    QPushButton *CancelButton, *CopyButton, *SaveAsButton, *CloseButton, *TickFailedButton, *TickWarnedButton,
        *CheckAgainButton, *SendTestButton;

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(mail::CheckOptions options);
    void ended();
    void showLater();
    void enableButtons();

    std::vector<mail::Company> companies_;
    std::optional<mail::SendRequest> send_;
    std::unique_ptr<mail::CompanyCheck> check_;
    std::function<void(const std::vector<std::int32_t>&)> tickFailed_;
    CheckResultModel* model_;
    bool started_ = false, finished_ = false, cancelled_ = false, refreshQueued_ = false;
};

}  // namespace app
