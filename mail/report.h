#pragma once
// The check's table as rows, tab-separated text, CSV and log lines.
#include "mail/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct ResultRow {
    std::optional<std::int32_t> entity;
    std::string description, server;  // server: "host:port"
    bool done = false, ok = false;
    std::string outcome;              // "OK" or what failed; empty while pending
    std::string tls, cipher;
    double seconds = 0;
};

// Column headings, in the table's order.
const std::vector<std::string>& reportColumns();
// A row's cells in that order, as shown: what a server or a stored value
// says is made visible text (db::visibleText), never passed on raw.
std::vector<std::string> reportCells(const ResultRow& row);
// Failed rows first, then the rest, each in the order given.
std::vector<std::size_t> failedFirst(const std::vector<ResultRow>& rows);
// Heading and rows in failed-first order; in both no cell starts a
// spreadsheet formula.
std::string tsvText(const std::vector<ResultRow>& rows);
std::string csvText(const std::vector<ResultRow>& rows);
// The Log tab's line for one company's outcome.
std::string logLine(const ResultRow& row);
std::string secondsText(double seconds);

// The dialogue view of a row: the company, the outcome, TLS version and cipher,
// then the conversation in order, "S: " before a server's line and "C: "
// before the client's command word; a line cut at the bound says so. All of
// it visible text, the password (and its AUTH forms) replaced by "*****".
// No transcript: the settings were not tried (or not yet).
std::string dialogueText(const ResultRow& row, const Transcript* transcript, std::string_view username,
                         std::string_view password);

}  // namespace mail
