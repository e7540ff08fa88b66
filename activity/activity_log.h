#pragma once
// The activity log: every statement that took effect, every statement the
// server refused (after those rolled back with it), every connect and
// disconnect and each company's mail-check outcome, one entry each, stamped
// when logged and kept as logged. The Log tab shows it.
#include "activity/log_format.h"
#include "db/runner.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace activity {

class ActivityLog : public db::StatementLog {
public:
    explicit ActivityLog(Clock clock = localNow) : clock(std::move(clock)) {}

    // Stamps the entries; tests pin it.
    Clock clock;

    void add(std::string_view text);
    // One entry per text, each after `prefix`, in its shown form.
    void statements(std::string_view prefix, const std::vector<std::string>& texts,
                    const db::ShownAs& shown = {}) override;
    // "<prefix>ROLLED BACK: <statement>" for each of `rolledBack`, then
    // "<prefix>REFUSED (SQLSTATE 23514): <statement> -- <the server's words>",
    // those words made visible. A refused entry is UTF-8 whatever the
    // database's bytes: a statement of other bytes is shown as Windows-1252.
    void refused(std::string_view prefix, const std::vector<std::string>& rolledBack, const db::ShownAs& shown,
                 const db::Refusal& refusal, std::string_view message) override;

    // The entries as logged, "yyyy-mm-dd HH:nn:ss.zzz -- text", byte for byte.
    const std::vector<std::string>& entries() const { return entries_; }

    // After entries were added, from `first` on; `single` when just one was.
    std::function<void(std::size_t first, bool single)> onAdded;

private:
    std::vector<std::string> entries_;
};

}  // namespace activity
