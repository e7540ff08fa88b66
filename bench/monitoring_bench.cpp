// What the nightly run's monitoring adds to a check of many companies, with
// no server: comparing with the last run's state, the state file's text and
// its read back, the metrics' text and the plugin's report, for N companies
// of which a tenth failed and a tenth warned.
//
//   smtp_monitoring_bench [--companies 10000] [--runs 5]
#include "mail/nagios_output.h"
#include "mail/prometheus_output.h"
#include "mail/run_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the work `runs` times and returns the fastest wall-clock time in milliseconds, so a one-off
// stall in one run does not count; with zero runs the work never runs and 1e9 comes back.
double best(int runs, const std::function<void()>& work)
{
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv)
{
    int companies = 10000, runs = 5;
    // Arguments are read in flag-and-value pairs: unknown flags are skipped with their value, and
    // a lone last argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--companies"))
            companies = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    // A fixed clock, so every run of every step sees the same times.
    const std::int64_t now = 1797120000;
    std::vector<mail::ResultRow> rows(static_cast<std::size_t>(companies));
    mail::RunState last;
    last.written = now - 86400;
    for (int i = 0; i < companies; ++i) {
        mail::ResultRow& r = rows[std::size_t(i)];
        r.entity = i + 1;
        r.description = "Company \"" + std::to_string(i + 1) + "\" Ltd";
        r.server = "smtp" + std::to_string(i % 50) + ".example:587";
        r.done = true;
        // One company in ten fails (i = 0, 10, 20, …) and one in ten warns (i = 1, 11, …): 1000 of
        // each for 10000 companies.
        r.state = i % 10 == 0 ? mail::State::Failed : i % 10 == 1 ? mail::State::Warning : mail::State::Ok;
        r.outcome = r.state == mail::State::Failed ? "recipient refused: 554 5.7.1 relay denied" : "OK";
        r.checkedAt = now;
        r.seconds = 0.4;
        r.certificate.expires = now + 90 * 86400;
        // The last run failed only every twentieth company, so the runs agree for i = 0, 20, … and
        // differ for i = 10, 30, … (Failed now, Ok before) and for the warning rows.
        last.companies[i + 1] = {i % 20 == 0 ? mail::State::Failed : mail::State::Ok, now - 30 * 86400, now - 86400,
                                 now + 91 * 86400, "OK"};
    }
    mail::Changes changes;
    std::string stateText, metrics, plugin;
    // Each step stores its result outside the lambda: `changes` from this one feeds the state
    // text, the report's lead and the metrics, so the order of these lines matters.
    const double compare = best(runs, [&] { changes = mail::compareRuns(last, rows, now); });
    const double text = best(runs, [&] {
        stateText = mail::runStateText(mail::nextRunState(last, rows, changes, now, false));
    });
    // Parses the text the step before built, so it must run after it.
    const double read = best(runs, [&] { (void)mail::parseRunState("state.json", stateText); });
    const double lead = best(runs, [&] { (void)mail::changesText(rows, changes, false); });
    const double prom = best(runs, [&] { metrics = mail::prometheusText(rows, 41.2, now, &changes); });
    const double nagios = best(runs, [&] { plugin = mail::pluginReport(rows, {}, false, 41.2).text; });
    std::printf("%d companies, best of %d runs\n", companies, runs);
    std::printf("  compare with the last run's state   %8.1f ms\n", compare);
    // Sizes are shown in whole KB, truncated: 1500 bytes show as 1.
    std::printf("  next state and its text             %8.1f ms  (%zu KB)\n", text, stateText.size() / 1024);
    std::printf("  state file read back                %8.1f ms\n", read);
    std::printf("  what changed, as the report's lead  %8.1f ms\n", lead);
    std::printf("  metrics' text                       %8.1f ms  (%zu KB)\n", prom, metrics.size() / 1024);
    std::printf("  plugin's report                     %8.1f ms  (%zu KB)\n", nagios, plugin.size() / 1024);
    return 0;
}
