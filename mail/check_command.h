#pragma once
// smtp-settings-check's run: the toggle store read, the check, what it
// prints and its exit status.
#include "mail/command_line.h"
#include "mail/output_formats.h"
#include "mail/report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mail {

// Exit statuses.
inline constexpr int kAllOk = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kCouldNotRun = 2;
inline constexpr int kOnlyTemporary = 3;

// 0 when no row failed (also when there are none; warnings count as failed
// with `strict`); 3 when every failure is temporary; else 1.
int exitStatus(const std::vector<ResultRow>& rows, bool strict = false);

}  // namespace mail

namespace settings {
struct StoreCompany;
}

namespace mail {

struct Company;

// What is checked: the companies asked for that the store could read, and a
// finished row for each that cannot be checked (settings a load refuses, a
// company asked for without SMTP toggles).
struct CheckInput {
    std::vector<Company> companies;
    std::vector<ResultRow> notChecked;
};
CheckInput checkInput(const std::vector<settings::StoreCompany>& store,
                      const std::optional<std::vector<std::int32_t>>& only);

// The rows of the check and those not checked, in entity order.
std::vector<ResultRow> mergedRows(std::vector<ResultRow> checked, std::vector<ResultRow> notChecked);

// What the program's entry gives the run.
struct CommandIo {
    std::string version;
    std::function<void(const std::string&)> out, err;
    // Progress lines for a terminal ("\r..."); nothing when stderr is none.
    std::function<void(const std::string&)> progress;
    std::function<std::optional<std::string>(const std::string& prompt)> readPassword;
    // A question answered on the terminal, No unless the answer is yes;
    // nothing when the process has no terminal.
    std::function<std::optional<bool>(const std::string& question)> confirm;
};

// The whole program after its options are parsed; runs the event loop of
// the calling thread while the check runs. Returns the exit status.
int runCheckCommand(const CommandOptions& options, const CommandIo& io);
int runCheckCommand(const std::vector<std::string>& args, const CommandIo& io);

}  // namespace mail
