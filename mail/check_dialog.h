#pragma once
// The modal window of a mail-server check: progress, Cancel, the table of
// outcomes (failed rows first), Copy and Save As.
#include "mail/check_plan.h"
#include "mail/check_run.h"
#include "mail/report.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace mail {

class ResultModel;

class CheckDialog : public QDialog {
public:
    CheckDialog(std::vector<Company> companies, CheckOptions options, QWidget* parent = nullptr);
    ~CheckDialog() override;

    // Starts the attempts; they run while the event loop does (exec()).
    void start();
    bool finished() const { return finished_; }
    const std::vector<ResultRow>& rows() const { return rows_; }
    // Distinct attempts made for the companies.
    std::size_t checkCount() const { return groups_.size(); }

    void copy();
    void saveAs();

    // One call per company as its outcome is known.
    std::function<void(const ResultRow& row)> onOutcome;
    // Where "Save As..." writes; an empty name cancels. Tests replace it.
    std::function<QString()> chooseCsvFile;
    // Shows a failure to save. Tests replace it.
    std::function<void(const QString& text)> showError;

    QLabel* CheckStatus;
    QProgressBar* CheckProgress;
    QTableView* CheckTable;
    QPushButton *CancelButton, *CopyButton, *SaveAsButton, *CloseButton;

protected:
    void reject() override;

private:
    void done(std::size_t group, const AttemptResult& result);
    void ended();
    void showLater();

    std::vector<Company> companies_;
    std::vector<CheckGroup> groups_;
    std::vector<ResultRow> rows_;
    CheckRun* run_;
    ResultModel* model_;
    bool finished_ = false, cancelled_ = false, refreshQueued_ = false;
};

}  // namespace mail
