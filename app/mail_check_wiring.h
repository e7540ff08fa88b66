#pragma once
// The mail-server check as the main window starts it: which companies, its
// window with the log lines, "Tick Failed Companies", and the preview's
// "Check New Settings".
#include "app/preview_dialog.h"
#include "editing/write_back_preview.h"
#include "app/check_dialog.h"

#include <cstdint>
#include <vector>

class TForm1;

namespace app {

class MailCheckWiring {
public:
    explicit MailCheckWiring(TForm1& form) : form_(form) {}

    // "Check Server": what the editors hold now.
    void checkEditors();
    // "Check Mail Servers of Ticked Companies": every ticked row as the grid shows it.
    void checkTicked();
    // Gives the write-back's preview its "Check New Settings" for the
    // companies whose server settings would change. What it hands the
    // preview does not refer to this object, which may be a temporary.
    void offerCheck(app::PreviewDialog& preview, const std::vector<editing::PlannedCompany>& planned);

private:
    mail::CheckOptions options() const;
    // Runs a check's window; each outcome is a line of the log.
    void run(app::CheckDialog& dialog);
    // One logged statement; the grid re-read, the focused company kept.
    void tickOnly(const std::vector<std::int32_t>& entities);

    TForm1& form_;
};

}  // namespace app
