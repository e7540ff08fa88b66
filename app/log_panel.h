#pragma once
// The Log tab: every entry stamped and kept as logged, shown in its memo.
#include "app/log_format.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QAction;
class QPlainTextEdit;
class QWidget;

namespace app {

class LogPanel {
public:
    // Builds the memo, filling `tab`, and its context menu with "Save Log As...";
    // entries are stamped by `clock` as it is at the time.
    LogPanel(QWidget* tab, const Clock& clock);
    LogPanel(const LogPanel&) = delete;
    LogPanel& operator=(const LogPanel&) = delete;

    QPlainTextEdit* memo() const { return memo_; }
    QAction* saveAsAction() const { return saveAs_; }

    // One entry, in the memo at once.
    void add(std::string_view text);
    // One entry per text, each after `prefix`; they reach the memo at the next flush.
    void addMany(std::string_view prefix, const std::vector<std::string>& texts);
    void flush();
    // Writes the entries as logged, whole or not at all; throws on failure.
    void saveAs(const QString& path);

    // The entries as logged, byte for byte.
    const std::vector<std::string>& entries() const { return entries_; }

private:
    void append(std::string entry);

    const Clock& clock_;
    QPlainTextEdit* memo_;
    QAction* saveAs_;
    std::vector<std::string> entries_;
    std::string pending_;  // entries not yet in the memo, UTF-8
};

}  // namespace app
