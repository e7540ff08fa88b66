#pragma once
// The check's rows as text for others to read: a terminal's table, JSON,
// and the spreadsheet forms (CSV for a file, tab-separated for the
// clipboard). Every cell is visible text (db::visibleText).
#include "mail/report.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// One line per company in the order given, after a heading: company,
// description, server, state, outcome, TLS version, time and, where the run
// had a delivery check, its verdict, aligned in columns for a terminal. Every cell is visible text (db::visibleText).
std::string tableText(const std::vector<ResultRow>& rows);
// {"companies": [{"entity": ..., "description": ..., "server": ..., "state":
// ..., "ok": ..., "outcome": ..., "stage": ..., "code": ..., "enhanced_code":
// ..., "cause": ..., "reply": ..., "tls": ..., "cipher": ..., "cert_subject":
// ..., "cert_issuer": ..., "cert_expires": ..., "cert_days_left": ...,
// "seconds": ..., "spf": ..., "dmarc": ..., "dkim": ..., "delivery_state":
// ..., "delivery_cause": ...}]}, the texts as the table shows them; null where
// a row has no such thing.
std::string jsonText(const std::vector<ResultRow>& rows);

// Columns a terminal gives a UTF-8 text (East Asian wide characters two,
// combining marks none).
std::size_t displayWidth(const std::string& text);

// Heading and rows in failed-first order; in both no cell starts a
// spreadsheet formula. The CSV has the delivery check's SPF, DMARC and DKIM
// after the table's columns.
std::string tsvText(const std::vector<ResultRow>& rows);
std::string csvText(const std::vector<ResultRow>& rows);

// A JSON string of the text's bytes: quote, backslash and control characters
// escaped, everything else as it is.
std::string jsonString(std::string_view text);
// Seconds since the epoch as ISO 8601 in UTC: "2026-12-13T09:07:05Z".
std::string isoTime(std::int64_t seconds);

}  // namespace mail
