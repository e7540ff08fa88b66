#pragma once
// smtp-settings-check's plain parts: its options, help, and what it prints.
#include "mail/report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mail {

inline constexpr const char* kCommandName = "smtp-settings-check";

struct CommandOptions {
    // Empty or 0: left to libpq (PGHOST, PGPORT, PGDATABASE, PGUSER, its defaults).
    std::string host, dbname, user;
    std::int32_t port = 0;
    bool promptPassword = false;
    std::optional<std::vector<std::int32_t>> companies;  // --company; nothing: all
    std::string csvFile;
    bool json = false;
    std::string caFile;  // authorities to trust instead of the system's
    std::string rcpt;    // the envelope's recipient; empty: each company's From
    int perServer = 0;   // 0: the check's default
    bool strict = false;
    std::string sendTest;  // a real test message to this address; empty: none
    bool alsoBcc = false;
    bool help = false, version = false;
};

struct ParsedCommand {
    CommandOptions options;
    std::string error;  // empty: the options are good
};

// The arguments after the program's name. Short options take their value
// attached or as the next argument (-p5432, -p 5432); long ones after "=" or
// as the next argument (--port=5432, --port 5432).
ParsedCommand parseCommandLine(const std::vector<std::string>& args);

std::string helpText();
std::string versionText(const std::string& version);

// Exit statuses.
inline constexpr int kAllOk = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kCouldNotRun = 2;
inline constexpr int kOnlyTemporary = 3;

// 0 when no row failed (also when there are none; warnings count as failed
// with `strict`); 3 when every failure is temporary; else 1.
int exitStatus(const std::vector<ResultRow>& rows, bool strict = false);

// One line per company in the order given, after a heading: company,
// description, server, state, outcome, TLS version and time, aligned in
// columns for a terminal. Every cell is visible text (db::visibleText).
std::string tableText(const std::vector<ResultRow>& rows);
// {"companies": [{"entity": ..., "description": ..., "server": ..., "state":
// ..., "ok": ..., "outcome": ..., "stage": ..., "code": ..., "enhanced_code":
// ..., "cause": ..., "reply": ..., "tls": ..., "cipher": ..., "cert_subject":
// ..., "cert_issuer": ..., "cert_expires": ..., "cert_days_left": ...,
// "seconds": ...}]}, the texts as the table shows them; null where a row has
// no such thing.
std::string jsonText(const std::vector<ResultRow>& rows);

// Columns a terminal gives a UTF-8 text (East Asian wide characters two,
// combining marks none).
std::size_t displayWidth(const std::string& text);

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
