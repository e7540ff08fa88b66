#pragma once
// One company in view: the grid's highlighted row, the grid dataset's cursor,
// the label and the editors stay on the session's focused company, however
// the grid is sorted or found.
#include "app/tform1.h"

#include <cstdint>
#include <optional>

namespace app {

class GridFocus {
public:
    explicit GridFocus(TForm1& form);

    // Settles on `entity` where it still exists, else on the first company
    // shown (never one the find box hides), else on none; refills the
    // editors always, or only for another company. Focus following is on after.
    void settle(std::optional<std::int32_t> entity, TForm1::Refill refill, int column);
    // The grid highlights the dataset's `row` where the sort puts it, or no row.
    void syncGridTo(int row, int column);
    // The grid's column the user is in.
    int currentColumn() const;
    // While set, a change of the grid's current row is the window's own, not the user's.
    bool quiet = false;

    // The grid dataset's cursor moved.
    void datasetMoved(int row);

private:
    void gridRowChanged(int row);
    int firstShownRow() const;

    TForm1& form_;
};

}  // namespace app
