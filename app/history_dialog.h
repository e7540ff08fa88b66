#pragma once
// "History…": the write-backs recorded for one database, newest first, one
// opened below the list as the preview shows a write-back, a filter by
// company, and "Restore…" of the one opened.
#include "editing/history.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTreeView;

namespace app {

class HistoryListModel;
class HistoryRecordModel;

class HistoryDialog : public QDialog {
public:
    // `records` newest first; `problems` what could not be read of the file.
    HistoryDialog(const QString& place, std::vector<editing::HistoryRecord> list, std::vector<std::string> problemLines,
                  QWidget* parent = nullptr);
    ~HistoryDialog() override;

    // The records again, after a restore added one.
    void setRecords(std::vector<editing::HistoryRecord> list);
    // Shows only the records that concern a company: its entity number, or a
    // text of its description. Empty: all.
    void setFilter(const QString& text);
    // The records listed, in order.
    std::vector<const editing::HistoryRecord*> shownRecords() const;
    // Opens the listed record at `row` below the list; -1: none.
    void open(int row);
    const editing::HistoryRecord* opened() const;

    // "Restore…" of the opened record.
    std::function<void(const editing::HistoryRecord& record)> onRestore;

    QLineEdit* filter;
    QTableView* records;
    QTreeView* details;
    QLabel *status, *problems;
    QPushButton *restoreButton, *closeButton;

private:
    std::vector<editing::HistoryRecord> all_;
    HistoryListModel* list_;
    HistoryRecordModel* record_;
};

}  // namespace app
