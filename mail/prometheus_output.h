#pragma once
// The check as metrics for Prometheus, in the text exposition format, for
// node_exporter's textfile collector.
#include "mail/report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mail {

struct Changes;

// Per company (labels entity and company): its state (one series per state,
// 1 for the present one), its certificate's expiry, its last check and how
// long it took, and with `changes` since when it is in its state; then the
// run's counts per state, its time and when it ended (`now`).
std::string prometheusText(const std::vector<ResultRow>& rows, double seconds, std::int64_t now,
                           const Changes* changes = nullptr);

// A label's value as the format wants it: backslash, double quote and line
// feed escaped; the rest visible text.
std::string prometheusLabel(const std::string& value);

// Whole or not at all: a temporary file beside it, then a rename, so that
// the collector never reads half a file. Readable by all (the collector
// runs as a user of its own); it holds no secret. Throws
// std::runtime_error naming the file.
void writePrometheusFile(const std::string& path, const std::string& text);

}  // namespace mail
