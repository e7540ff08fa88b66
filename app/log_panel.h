#pragma once
// The Log tab: the activity log's entries in a memo, with "Save Log As...".
#include "activity/activity_log.h"

#include <QString>

#include <cstddef>
#include <string>

class QAction;
class QPlainTextEdit;
class QWidget;

namespace app {

class LogPanel {
public:
    // Builds the memo, filling `tab`, and its context menu with "Save Log As...";
    // it shows every entry of `log` from now on.
    LogPanel(QWidget* tab, activity::ActivityLog& log);
    ~LogPanel();
    LogPanel(const LogPanel&) = delete;
    LogPanel& operator=(const LogPanel&) = delete;

    QPlainTextEdit* memo() const { return memo_; }
    QAction* saveAsAction() const { return saveAs_; }

    // Entries logged many at once reach the memo here, laid out once.
    void flush();
    // Writes the entries as logged, whole or not at all; throws on failure.
    void saveAs(const QString& path);

private:
    void added(std::size_t first, bool single);

    activity::ActivityLog& log_;
    QPlainTextEdit* memo_;
    QAction* saveAs_;
    std::string pending_;  // entries not yet in the memo, UTF-8
};

}  // namespace app
