/*
 * Turns one finished check into what the run prints and leaves behind. earlierRun reads the last
 * state before the check, runOutput compares it with the new rows and builds, in one RunOutput,
 * the standard output, the exit status, the next state and the metrics text, and writeRunFiles
 * writes the two files last. Nothing is written until writeRunFiles, so a run that stops before it
 * leaves both files as they were. With --nagios the plugin's report takes the place of the table
 * and JSON, though the next state and metrics are still made.
 */
#include "run_output.h"

#include "mail/nagios_output.h"
#include "mail/prometheus_output.h"

#include <stdexcept>

namespace mail {

EarlierRun earlierRun(const CommandOptions& o)
{
    if (o.stateFile.empty())
        return {};
    StateFile read = readRunState(o.stateFile);
    return {std::move(read.state), std::move(read.error)};
}

RunOutput runOutput(const CommandOptions& o, const EarlierRun& earlier, const std::vector<ResultRow>& rows,
                    double seconds, std::int64_t now)
{
    RunOutput out;
    std::optional<Changes> changes;
    if (!o.stateFile.empty()) {
        // Changes exist only with --state; the metrics get them too, or a null pointer.
        changes = compareRuns(earlier.state, rows, now);
        out.next = nextRunState(earlier.state, rows, *changes, now, o.companies.has_value());
    }
    if (!o.prometheusFile.empty())
        out.metrics = prometheusText(rows, seconds, now, changes ? &*changes : nullptr);
    if (o.nagios) {
        PluginThresholds t;
        // An empty option means no threshold of that kind.
        t.warning = o.warning.empty() ? std::nullopt : parseRange(o.warning);
        t.critical = o.critical.empty() ? std::nullopt : parseRange(o.critical);
        PluginReport report = pluginReport(rows, t, o.strict, seconds);
        out.text = std::move(report.text);
        out.status = report.status;
        // Returning here skips the table and JSON, but next and metrics are already set above.
        return out;
    }
    out.status = exitStatus(rows, o.strict);
    std::vector<ResultRow> shown;
    if (changes && o.changesOnly) {
        // changes->rows holds one entry per row in the rows' order, so index i names the same
        // company in both.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (stateChanged(changes->rows[i].change))
                shown.push_back(rows[i]);
    }
    const std::vector<ResultRow>& listed = changes && o.changesOnly ? shown : rows;
    if (o.json) {
        std::string json = jsonText(listed);
        if (changes)  // {"changes": {...}, "companies": [...]}
            json = "{\"changes\": " + changesJson(rows, *changes, o.changesOnly) + ",\n " + json.substr(1);
        out.text = std::move(json);
    } else {
        out.text = changes ? changesText(rows, *changes, o.changesOnly) : std::string();
        // With --changes-only and nothing changed, only the changes lines are printed, with no
        // empty table.
        if (!(o.changesOnly && listed.empty()))
            out.text += tableText(listed);
    }
    return out;
}

std::string writeRunFiles(const CommandOptions& o, const RunOutput& output)
{
    try {
        if (output.next)
            writeRunState(o.stateFile, *output.next);
        if (output.metrics)
            writePrometheusFile(o.prometheusFile, *output.metrics);
    } catch (const std::exception& e) {
        // The state file is written before the metrics file, so a failed metrics write still
        // leaves the new state written.
        return e.what();
    }
    return {};
}

}  // namespace mail
