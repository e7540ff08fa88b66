#pragma once
// The modal window of a mail-server check: progress, Cancel, the table of
// outcomes (failed rows first), Copy and Save As.
#include "mail/check_plan.h"
#include "mail/check_run.h"
#include "mail/company_check.h"
#include "mail/report.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace mail {

class DialogueView;
class ResultModel;

class CheckDialog : public QDialog {
public:
    CheckDialog(std::vector<Company> companies, CheckOptions options, QWidget* parent = nullptr);
    ~CheckDialog() override;

    // Starts the attempts; they run while the event loop does (exec()).
    void start();
    bool finished() const { return finished_; }
    const std::vector<ResultRow>& rows() const { return check_.rows(); }
    // Distinct attempts made for the companies.
    std::size_t checkCount() const { return check_.groupCount(); }

    void copy();
    void saveAs();

    // Shows "Tick Failed Companies" (a check of the grid's companies): once
    // the check has finished with a failed row it calls `tick` with the
    // failed companies; `tick` closes the window when it has ticked them.
    void offerTickFailed(std::function<void(const std::vector<std::int32_t>& entities)> tick);
    // The companies whose row failed, in the order given.
    std::vector<std::int32_t> failedEntities() const;
    // Shows the SMTP conversation of the table's row `tableRow`.
    void showDialogue(int tableRow);
    // The conversation's text for a company (index into the list given).
    std::string dialogue(std::size_t company) const;

    // One call per company as its outcome is known.
    std::function<void(const ResultRow& row)> onOutcome;
    // Where "Save As..." writes; an empty name cancels. Tests replace it.
    std::function<QString()> chooseCsvFile;
    // Shows a failure to save. Tests replace it.
    std::function<void(const QString& text)> showError;
    // Shows a row's conversation; by default modal. Tests replace it.
    std::function<void(DialogueView& view)> runDialogue;

    QLabel* CheckStatus;
    QProgressBar* CheckProgress;
    QTableView* CheckTable;
    QPushButton *CancelButton, *CopyButton, *SaveAsButton, *CloseButton, *TickFailedButton;

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ended();
    void showLater();

    CompanyCheck check_;
    std::function<void(const std::vector<std::int32_t>&)> tickFailed_;
    ResultModel* model_;
    bool finished_ = false, cancelled_ = false, refreshQueued_ = false;
};

}  // namespace mail
