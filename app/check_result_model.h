#pragma once
// The check's outcomes as a table model: failed rows first, then warned
// ones, then the rest, re-sorted as outcomes come in. A re-sort moves the
// persistent indexes with their companies, so the selection and the current
// row stay on the company the user chose.
#include "mail/report.h"
#include "mail/run_state.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <optional>
#include <vector>

namespace app {

class CheckResultModel : public QAbstractTableModel {
public:
    explicit CheckResultModel(QObject* parent) : QAbstractTableModel(parent) {}

    // The rows shown; they outlive the model's use of them.
    void setRows(const std::vector<mail::ResultRow>* rows);
    // Sorts again after outcomes changed.
    void reorder();
    // The nightly run's state: a "Since" column after the report's columns.
    void setEarlierRun(std::optional<mail::RunState> before);
    // The company (index into the rows) a table row shows.
    std::size_t rowAt(int tableRow) const { return order_.at(std::size_t(tableRow)); }

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::optional<mail::RunState> before_;
    const std::vector<mail::ResultRow>* rows_ = nullptr;
    std::vector<std::size_t> order_;
};

}  // namespace app
