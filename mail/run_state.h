#pragma once
// What the last run found per company (the state file of --state), and what
// changed since: the nightly report leads with it.
#include "mail/report.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mail {

// A company as the last run left it. No secrets: the outcome is the row's
// shown text, from which the password was already scrubbed.
struct CompanyState {
    State state = State::Ok;
    std::int64_t since = 0;    // seconds since 1970: when it came into this state
    std::int64_t checked = 0;  // when it was last checked
    std::optional<std::int64_t> certificateExpires;
    std::string outcome;
};

struct RunState {
    std::int64_t written = 0;  // when the run that wrote it ended
    std::map<std::int32_t, CompanyState> companies;
};

// The state file's text: JSON, marked as ours with a format number.
std::string runStateText(const RunState& state);

// A state file read: its state; nothing when there is none yet (no file, or
// an empty one); an error naming the file when it is damaged or not ours.
struct StateFile {
    std::optional<RunState> state;
    std::string error;
};
StateFile parseRunState(const std::string& path, std::string_view bytes);
StateFile readRunState(const std::string& path);
// Whole or not at all (temporary file, then rename), readable by its owner
// alone. Throws std::runtime_error naming the file.
void writeRunState(const std::string& path, const RunState& state);

// What happened to a company since the last run.
enum class Change {
    None,                // as before (or first seen, and OK)
    NewlyFailed,         // failed now, not before (or first seen)
    Recovered,           // failed before, its mail goes now
    NewlyWarned,         // warned now, OK before (or first seen)
    CertificateNearing,  // its certificate came within the warning's days
    NoLongerWarned,      // warned before, OK now
    StillFailing,        // failed before and now
};
std::string_view changeName(Change change);  // "newly failed", ...

// A certificate that expires within this many days is warned of.
inline constexpr int kCertificateWarningDays = 21;

struct CompanyChange {
    Change change = Change::None;
    std::int64_t since = 0;  // when it came into its present state
    std::optional<State> before;
};
struct Changes {
    std::optional<std::int64_t> previousRun;  // nothing: no earlier state
    std::vector<CompanyChange> rows;          // one per row, in the rows' order
};
// `now`: seconds since 1970, the end of this run.
Changes compareRuns(const std::optional<RunState>& before, const std::vector<ResultRow>& rows, std::int64_t now);

// The state to keep: the rows' companies as they are now. With `partial`
// (only some companies were asked for) the others keep their last state;
// else companies no longer in the store are dropped.
RunState nextRunState(const std::optional<RunState>& before, const std::vector<ResultRow>& rows,
                      const Changes& changes, std::int64_t now, bool partial);

// Whether a change is one of state, as --changes-only keeps them.
bool stateChanged(Change change);

// The report's lead: what changed since the last run, then (unless
// `changesOnly`) each company still failing and since when. Visible text.
std::string changesText(const std::vector<ResultRow>& rows, const Changes& changes, bool changesOnly);
// The same as JSON's "changes" member: {"previous_run": ..., "companies":
// [{"entity": ..., "change": ..., "state": ..., "previous_state": ...,
// "since": ...}]}.
std::string changesJson(const std::vector<ResultRow>& rows, const Changes& changes, bool changesOnly);

// The window's "Since" of a finished row against the last run's state: "since
// 2026-11-02 02:30 UTC" when its state is the one it had then, the change's
// name ("newly failed", "recovered", ...) when it changed; empty for a
// company the state does not know, or a row not yet done.
std::string sinceText(const RunState& before, const ResultRow& row);

// "2026-12-13 02:30 UTC".
std::string minuteText(std::int64_t seconds);

}  // namespace mail
