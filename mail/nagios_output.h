#pragma once
// The check as a Nagios or Icinga plugin: one status line with performance
// data, a line per company that failed or was warned, and the plugin's exit
// status (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
#include "mail/report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mail {

inline constexpr int kPluginOk = 0;
inline constexpr int kPluginWarning = 1;
inline constexpr int kPluginCritical = 2;
inline constexpr int kPluginUnknown = 3;

// A threshold range as the plugins' guidelines write it: "10" (alert above
// 10 or below 0), "10:" (below 10), "~:10" (above 10), "10:20" (outside),
// "@10:20" (inside).
struct Range {
    std::string text;  // as given, for the performance data
    std::optional<double> start = 0.0, end;  // nothing: infinity on that side
    bool inside = false;                     // "@": alert inside the range
    bool alerts(double value) const;
};
// Nothing when the text is no range.
std::optional<Range> parseRange(const std::string& text);

struct PluginThresholds {
    std::optional<Range> warning;   // on the number of companies failed; none: no warning by count
    std::optional<Range> critical;  // none: critical when any failed
};

struct PluginReport {
    int status = kPluginUnknown;
    std::string text;  // the status line, the performance data, then a line per company
};
// `strict`: warned companies count as failed. `seconds`: the run's time.
PluginReport pluginReport(const std::vector<ResultRow>& rows, const PluginThresholds& thresholds, bool strict,
                          double seconds);
// "SMTP SETTINGS UNKNOWN - <why>": the check could not run.
std::string pluginUnknown(const std::string& why);

}  // namespace mail
