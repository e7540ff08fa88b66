#pragma once
// smtp-settings-check's options and its help.
#include <cstdint>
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
    std::string dnsServer;  // the delivery check's DNS server; empty: the system's
    bool noDns = false;     // no delivery check
    bool yes = false;  // --yes: send the test messages without asking
    // Monitoring: the last run's state, a plugin's report, a metrics file.
    std::string stateFile;
    bool changesOnly = false;
    bool nagios = false;
    std::string warning, critical;  // threshold ranges of --nagios
    std::string prometheusFile;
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

}  // namespace mail
