#pragma once
// The find box above the grid, the grid's sort by a header click, and ticking
// the companies shown. Neither sorting nor finding moves the window off its
// company.
#include <QObject>

#include <cstddef>
#include <functional>

class TForm1;

namespace app {

class FindBar : public QObject {
public:
    // Builds the bar above the grid of `form`.
    explicit FindBar(TForm1& form);

    // Tick Shown Companies / Untick Shown Companies.
    void tickShown(bool tick);
    // Ticked rows, and how many of them the find box hides.
    struct Ticks {
        std::size_t ticked = 0, hidden = 0;
    };
    Ticks ticks() const;
    // The red note that names the focused company while the find box hides it.
    void updateFocusNote();

private:
    void findChanged();
    // Runs a change of the rows shown, the grid kept on the focused company.
    void refresh(const std::function<void()>& change);
    void sortChanged(int column, Qt::SortOrder order);
    void updateStatus();
    // Puts the grid back on the focused company after its rows changed.
    void refocus(int column);

    TForm1& form_;
};

}  // namespace app
