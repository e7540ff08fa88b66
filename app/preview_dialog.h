#pragma once
// The modal preview shown before the write-back: what each ticked company's
// settings are and will be, with the calls and an undo script to keep.
#include "editing/write_back_preview.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace app {

class PreviewModel;

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // `calls`: what Write will send (callsText); `undoScript` makes the undo
    // script when it is saved; `undoFileName` is the name first offered.
    PreviewDialog(editing::WriteBackPreview preview, QString calls, std::function<std::string()> undoScript,
                  QString undoFileName, QWidget* parent = nullptr);
    ~PreviewDialog() override;

    // Asks for the undo script's file; an empty name cancels. Default: a save dialog.
    std::function<QString()> chooseUndoFile;
    // Shows a failure. Default: an error box.
    std::function<void(const QString& title, const QString& message)> reportError;

    // Puts the calls on the clipboard.
    void copySql();
    // Asks for a file and writes the undo script to it; false when cancelled or failed.
    bool saveUndoScript();

    // The preview as shown; a change the user may tick has `included` as ticked.
    const editing::WriteBackPreview& preview() const { return preview_; }
    // The calls Copy SQL puts on the clipboard, when they follow the ticks.
    std::function<QString()> callsNow;

    // "Check New Settings": shown once offered; `check` runs the check and
    // gives its outcomes to showCheckOutcomes. `toCheck`: how many companies'
    // server settings change (none: the button is disabled).
    void offerCheck(std::function<void()> check, int toCheck);
    struct CheckOutcome {
        bool ok = false;
        std::string text;  // as the check's table shows it
    };
    void showCheckOutcomes(const std::map<std::int32_t, CheckOutcome>& outcomes);
    int failedChecks() const;
    // Write when a check failed asks this first; true writes. Default: a
    // question box whose default is No.
    std::function<bool(const QString& question)> confirmWrite;
    // Write: asks when new settings failed their check, then closes with Accepted.
    void write();

    QLabel* summary;
    QCheckBox* showPasswords;
    QTreeView* changes;
    QLabel* status;
    QPushButton *writeButton, *cancelButton, *copySqlButton, *saveUndoButton, *checkButton;

private:
    std::function<void()> check_;
    std::map<std::int32_t, CheckOutcome> outcomes_;
    editing::WriteBackPreview preview_;
    QString calls_;
    std::function<std::string()> undoScript_;
    QString undoFileName_;
    PreviewModel* model_;
};

}  // namespace app
