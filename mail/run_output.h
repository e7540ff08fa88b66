#pragma once
// What a run of smtp-settings-check prints and leaves behind beyond its
// table: what changed since the last run (--state, --changes-only), the
// plugin's report (--nagios) and the metrics file (--prometheus).
#include "mail/check_command.h"
#include "mail/run_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mail {

// The last run's state when --state names one; an error names a file that
// is damaged or not ours, which is then left alone.
struct EarlierRun {
    std::optional<RunState> state;
    std::string error;
};
EarlierRun earlierRun(const CommandOptions& options);

struct RunOutput {
    std::string text;  // standard output
    int status = 0;    // the exit status
    std::optional<RunState> next;   // to write to the state file
    std::optional<std::string> metrics;  // to write to the metrics file
};
// `seconds`: the check's time; `now`: when it ended, seconds since 1970.
RunOutput runOutput(const CommandOptions& options, const EarlierRun& earlier, const std::vector<ResultRow>& rows,
                    double seconds, std::int64_t now);
// The state file and the metrics file, each whole or not at all; what could
// not be written, or nothing.
std::string writeRunFiles(const CommandOptions& options, const RunOutput& output);

}  // namespace mail
