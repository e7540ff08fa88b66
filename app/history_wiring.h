#pragma once
// "History…" as the main window starts it: the history of the database the
// window works on, and "Restore…" of a past write-back through the preview.
#include "app/history_dialog.h"
#include "editing/history_file.h"

class TForm1;

namespace app {

class HistoryWiring {
public:
    explicit HistoryWiring(TForm1& form) : form_(form) {}

    // Reads the history of where the window's actions go and shows it.
    void show();

private:
    // Previews the restore of `record` against the store now; on Write, writes it.
    void restore(const editing::HistoryRecord& record, app::HistoryDialog& dialog);
    editing::HistoryFiles::Read read() const;

    TForm1& form_;
};

}  // namespace app
