// The nightly check's monitoring pieces without a server: the state file and
// what changed, the plugin's thresholds and report, the metrics' text.
#include "mail/nagios_output.h"
#include "mail/prometheus_output.h"
#include "mail/run_state.h"
#include "text_lines.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>
#include <set>

using testing_support::lines;

namespace {

using mail::Change;
using mail::ResultRow;
using mail::State;

// Seconds in a day, so the times in the cases below read as whole days before or after kNow.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1797120000;  // 2026-12-13 00:00 UTC

// Builds a finished row checked at kNow that took a quarter second. An empty description becomes
// "Company " plus the entity, which is what the expected texts below spell, such as "1 Company 1".
ResultRow row(int entity, State state, const std::string& outcome = "", const std::string& description = "")
{
    ResultRow r;
    r.entity = entity;
    r.description = description.empty() ? "Company " + std::to_string(entity) : description;
    r.server = "127.0.0.1:25";
    r.done = true;
    r.state = state;
    // An empty outcome takes the text its state implies: "OK" for Ok, "OK; a warning" for Warning
    // and "refused" otherwise. These are the words the changes report and the plugin lines below
    // expect.
    r.outcome = outcome.empty() ? (state == State::Ok ? "OK" : state == State::Warning ? "OK; a warning" : "refused")
                                : outcome;
    r.checkedAt = kNow;
    r.seconds = 0.25;
    return r;
}

// ---- Thresholds ------------------------------------------------------------

TEST(PluginThresholds, RangesAlertAsThePluginGuidelinesSay)
{
    // Each range string comes with values that must alert and values that must not, with the
    // boundaries included.
    const struct {
        const char* range;
        std::vector<std::pair<double, bool>> alerts;  // value, whether it alerts
    } cases[] = {
        {"10", {{-1, true}, {0, false}, {10, false}, {11, true}}},
        {"10:", {{9, true}, {10, false}, {1e9, false}}},
        {"~:10", {{-1e9, false}, {10, false}, {11, true}}},
        {"10:20", {{9, true}, {10, false}, {20, false}, {21, true}}},
        {"@10:20", {{9, false}, {10, true}, {20, true}, {21, false}}},
        {"0", {{0, false}, {1, true}}},
        {"2.5", {{2, false}, {3, true}}},
        {"-5:-1", {{-3, false}, {0, true}}},
    };
    // Trace of "10": the range is 0 to 10, so -1 and 11 alert while 0 and 10, its inclusive ends,
    // do not. "~:10" has no lower bound, so -1e9 stays quiet. "@10:20" inverts the test and alerts
    // from 10 to 20 inclusive.
    for (const auto& c : cases) {
        const auto r = mail::parseRange(c.range);
        ASSERT_TRUE(r) << c.range;
        for (const auto& [value, alerts] : c.alerts)
            EXPECT_EQ(r->alerts(value), alerts) << c.range << " at " << value;
    }
    // Each of these must be refused rather than read as some range: empty or non-numeric text, a
    // list, a start above its end, a bare "@", ":" or "~", three parts, "~:" without an end, and
    // spelled-out or hex numbers.
    for (const char* bad : {"", "x", "3,50", "10:5", "@", ":", "1:2:3", "~:", "inf", "nan", "0x10", "~"})
        EXPECT_FALSE(mail::parseRange(bad)) << bad;
}

// ---- The plugin's report ---------------------------------------------------

// The first line as the guidelines write it: text, "|", then performance
// data 'label'=value[UOM];[warn];[crit];[min];[max], separated by spaces.
void expectPluginGrammar(const std::string& text)
{
    // An empty report fails at once, since there is no status line to test.
    const auto l = lines(text);
    ASSERT_FALSE(l.empty());
    std::smatch m;
    // Group 1 is the status word and group 2 the text, kept lazy so it stops before " | ". Group 3
    // is the performance data, optional so that a report without any still matches.
    ASSERT_TRUE(std::regex_match(l[0], m, std::regex("SMTP SETTINGS (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*?)(?: \\| (.*))?")))
        << l[0];
    const std::string perf = m[3];
    // One performance item: an optionally quoted label without quotes, equals signs or spaces,
    // then a number and an optional unit from the guidelines' list. Up to four semicolon slots
    // follow, which may be empty, as in "failed=4;;10:;0;6".
    const std::regex item("^'?([^'= ]+)'?=(-?[0-9.]+)(s|us|ms|%|B|KB|MB|TB|c)?((;[@~0-9.:-]*){0,4})$");
    std::size_t start = 0;
    // Walks the space-separated items. When no space is left, the rest is the last item and start
    // jumps to the end to stop the loop.
    while (start < perf.size()) {
        const std::size_t space = perf.find(' ', start);
        const std::string one = perf.substr(start, space == std::string::npos ? std::string::npos : space - start);
        EXPECT_TRUE(std::regex_match(one, item)) << one;
        start = space == std::string::npos ? perf.size() : space + 1;
    }
    // Lines after the first are long text, where a "|" would be read as more performance data.
    for (std::size_t i = 1; i < l.size(); ++i)
        EXPECT_EQ(l[i].find('|'), std::string::npos) << l[i];
    EXPECT_EQ(text.back(), '\n');
}

// The count of failed rows goes against the critical range, and the count of warned rows against
// the warning range.
TEST(PluginReport, StatusFollowsThresholdsOnFailedAndWarnedCounts)
{
    const std::vector<ResultRow> ok{row(1, State::Ok), row(2, State::Ok)};
    const std::vector<ResultRow> warned{row(1, State::Ok), row(2, State::Warning)};
    const std::vector<ResultRow> failed{row(1, State::Failed), row(2, State::Warning), row(3, State::Ok),
                                        row(4, State::Failed)};
    const struct {
        const char* what;
        const std::vector<ResultRow>* rows;
        const char* warning;  // "" for none
        const char* critical;
        bool strict;
        int status;
    } cases[] = {
        {"all OK", &ok, "", "", false, mail::kPluginOk},
        {"a warned company", &warned, "", "", false, mail::kPluginWarning},
        {"warned within -w", &warned, "1", "", false, mail::kPluginOk},
        {"warned, strict", &warned, "", "", true, mail::kPluginCritical},
        {"any failed is critical", &failed, "", "", false, mail::kPluginCritical},
        {"failed within -c", &failed, "", "2", false, mail::kPluginWarning},
        {"failed and warned within both", &failed, "3", "2", false, mail::kPluginOk},
        {"failed beyond -c", &failed, "5", "1", false, mail::kPluginCritical},
        {"critical inside a range", &failed, "", "@1:2", false, mail::kPluginCritical},
        {"outside the critical range: warned", &failed, "", "@3:5", false, mail::kPluginWarning},
    };
    // For "failed within -c", the failed set has 2 failed rows, and 2 lies inside the range "2" (0
    // to 2), so the status is not critical. Its one warned row, with no -w set, still gives
    // WARNING. With "@3:5", 2 lies outside the range, so again WARNING.
    for (const auto& c : cases) {
        mail::PluginThresholds t;
        // An empty string leaves the threshold unset. Then any failed row is critical and any
        // warned row a warning, unless strict turns a warning into CRITICAL.
        if (*c.warning)
            t.warning = mail::parseRange(c.warning);
        if (*c.critical)
            t.critical = mail::parseRange(c.critical);
        // 41.24 is the run's seconds, which appear in the performance data.
        const mail::PluginReport r = mail::pluginReport(*c.rows, t, c.strict, 41.24);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.text;
        expectPluginGrammar(r.text);
    }
    // With no rows there is nothing to judge: the status is UNKNOWN, and the report is only its
    // one status line, still in the grammar.
    const mail::PluginReport none = mail::pluginReport({}, {}, false, 0);
    EXPECT_EQ(none.status, mail::kPluginUnknown);
    EXPECT_EQ(lines(none.text).size(), 1u);
    expectPluginGrammar(none.text);
}

// Mixes a long outcome, a name holding "|" and terminal control bytes, and four failed rows, so
// the status line must stop naming them.
TEST(PluginReport, LinesNameTheFailedFirstAndNoCompanyBreaksThePerformanceData)
{
    std::vector<ResultRow> rows;
    rows.push_back(row(12, State::Failed, "recipient refused: 554 5.7.1 relay denied", "Cedar Holdings"));
    rows.push_back(row(13, State::Ok));
    // The expected lines show the "|" replaced by other bytes and the controls written out as
    // visible \x escapes. Neither can then split the performance data or act on a terminal.
    rows.push_back(row(14, State::Failed, "refused", "Pipe | Co\x1b]0;x\x07"));
    rows.push_back(row(15, State::Warning, "OK; the certificate expires in 5 days (2026-12-18)", "Fir"));
    // A 200-character outcome is cut to 50 characters and an ellipsis on the status line, yet
    // stays whole on its own line below.
    rows.push_back(row(16, State::Failed, std::string(200, 'x'), "Long"));
    rows.push_back(row(17, State::Failed, "refused", "Fourth"));
    mail::PluginThresholds t;
    // "10:" alerts below 10, so 4 failed rows are critical.
    t.critical = mail::parseRange("10:");
    const mail::PluginReport r = mail::pluginReport(rows, t, false, 41.24);
    EXPECT_EQ(r.status, mail::kPluginCritical);
    const auto l = lines(r.text);
    // Six lines: the status line, four failed lines and one warned line.
    ASSERT_EQ(l.size(), 6u) << r.text;
    // Failed rows are named in row order: 12, 14, 16. The warned row 15 is only counted on the
    // status line.
    EXPECT_EQ(l[0].rfind("SMTP SETTINGS CRITICAL - 4 of 6 companies failed, 1 warned: 12 Cedar Holdings (recipient "
                         "refused: 554 5.7.1 relay denied), 14 Pipe \xc2\xa6 Co\\x1b]0;x\\x07 (refused), 16 Long (",
                         0),
              0u)
        << l[0];
    // Each count carries min 0 and max 6, the number of rows. Only failed fills its critical slot,
    // with "10:". The 41.24 seconds are written with one decimal, as 41.2s.
    EXPECT_EQ(l[0].substr(l[0].find(" | ")), " | failed=4;;10:;0;6 warned=1;;;0;6 ok=1;;;0;6 seconds=41.2s");
    // Three named on the status line, then an ellipsis; a long outcome cut there, whole below.
    EXPECT_NE(l[0].find("16 Long (" + std::string(50, 'x') + "\xe2\x80\xa6), \xe2\x80\xa6 |"), std::string::npos) << l[0];
    // The fourth failed row falls past the three named, so only the ellipsis stands for it.
    EXPECT_EQ(l[0].find("17 Fourth"), std::string::npos);
    // Below the status line, failed rows come first in row order, each with its whole outcome.
    EXPECT_EQ(l[1], "Failed: 12 Cedar Holdings: recipient refused: 554 5.7.1 relay denied");
    EXPECT_EQ(l[2], "Failed: 14 Pipe \xc2\xa6 Co\\x1b]0;x\\x07: refused");
    EXPECT_EQ(l[3], "Failed: 16 Long: " + std::string(200, 'x'));
    // The warned row comes after all four failed lines; l[4] is Fourth's line.
    EXPECT_EQ(l[5], "Warning: 15 Fir: OK; the certificate expires in 5 days (2026-12-18)");
    expectPluginGrammar(r.text);

    // The UNKNOWN text goes through the same escaping: the "|" is replaced and the newline is
    // written as \x0a, so the output stays one line.
    EXPECT_EQ(mail::pluginUnknown("connection to server failed | x\ny"),
              "SMTP SETTINGS UNKNOWN - connection to server failed \xc2\xa6 x\\x0ay\n");
}

// ---- The state file --------------------------------------------------------

TEST(RunState, WhatIsWrittenIsReadBackAndHoldsNoSecret)
{
    // Entities are map keys, and a negative one such as -7 must survive the round trip as well.
    mail::RunState s;
    s.written = kNow;
    s.companies[3] = {State::Failed, kNow - 30 * kDay, kNow, std::nullopt, "refused"};
    // The outcome holds non-ASCII text and a literal backslash sequence, and both must come back
    // byte for byte.
    s.companies[-7] = {State::Warning, kNow - kDay, kNow, kNow + 5 * kDay, "OK; \xc3\x98resund \\x1b"};
    const std::string text = mail::runStateText(s);
    // The path is used only in messages; the given text is parsed without reading any file.
    const mail::StateFile back = mail::parseRunState("state.json", text);
    ASSERT_EQ(back.error, "");
    ASSERT_TRUE(back.state);
    EXPECT_EQ(back.state->written, kNow);
    ASSERT_EQ(back.state->companies.size(), 2u);
    const mail::CompanyState& w = back.state->companies.at(-7);
    EXPECT_EQ(w.state, State::Warning);
    EXPECT_EQ(w.since, kNow - kDay);
    EXPECT_EQ(w.certificateExpires, kNow + 5 * kDay);
    EXPECT_EQ(w.outcome, "OK; \xc3\x98resund \\x1b");
    // A missing expiry stays missing rather than turning into zero.
    EXPECT_FALSE(back.state->companies.at(3).certificateExpires);

    // The state is made from rows as shown: a password scrubbed from the
    // outcome stays so, and nothing else of the settings is kept.
    ResultRow r = row(5, State::Failed, "authentication refused: 535 *****");
    // The raw reply holds the password while the outcome has it masked. The state is built from
    // the outcome, so the reply must not reach the written text.
    r.reply = "535 s3cret";
    const auto changes = mail::compareRuns(std::nullopt, {r}, kNow);
    const std::string written = mail::runStateText(mail::nextRunState(std::nullopt, {r}, changes, kNow, false));
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
}

// An empty or blank file is no error, just no earlier state. Every other case except the good one
// yields an error and no state.
TEST(RunState, ADamagedOrForeignFileIsNamedAndNoStateComesOfIt)
{
    const struct {
        const char* what;
        std::string bytes;
        const char* error;  // "" for no error
        bool state;
    } cases[] = {
        {"empty", "", "", false},
        {"blank", " \n", "", false},
        {"not JSON", "last run: fine\n", "is not smtp-settings-check's state (no JSON object)", false},
        {"cut short", R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": 3,)",
         "is not smtp-settings-check's state (no JSON object)", false},
        {"an array", "[1, 2]", "no JSON object", false},
        {"someone else's JSON", R"({"companies": []})", "is not smtp-settings-check's state", false},
        {"a later format", R"({"smtp-settings-check state": 2, "written": 5, "companies": []})",
         "is in a format this version does not know", false},
        {"no companies", R"({"smtp-settings-check state": 1, "written": 5})", "is damaged (no time written or no companies)",
         false},
        {"a company without state",
         R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": 3, "since": 1, "checked": 1}]})",
         "is damaged (company number 1 has no state, since or checked)", false},
        {"an unknown state",
         R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": 3, "state": "Fine", "since": 1, "checked": 1}]})",
         "is damaged (company number 1 has no state", false},
        {"an entity that is no number",
         R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": "3", "state": "OK", "since": 1, "checked": 1}]})",
         "is damaged (company number 1 has no entity)", false},
        {"an entity beyond 32 bits",
         R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": 4294967296, "state": "OK", "since": 1, "checked": 1}]})",
         "is damaged (company number 1 has no entity)", false},
        {"a company twice",
         R"({"smtp-settings-check state": 1, "written": 5, "companies": [{"entity": 3, "state": "OK", "since": 1, "checked": 1}, {"entity": 3, "state": "OK", "since": 1, "checked": 1}]})",
         "is damaged (company number 2 is there twice)", false},
        {"a time beyond 64 bits", R"({"smtp-settings-check state": 1, "written": 1e300, "companies": []})",
         "is damaged", false},
        {"a fraction as a time",
         R"({"smtp-settings-check state": 1, "written": 5.5, "companies": []})", "is damaged", false},
        {"a good one", R"({"smtp-settings-check state": 1, "written": 5, "companies": []})", "", true},
    };
    for (const auto& c : cases) {
        // The path holds an escape byte, which the message must show written out so that a file
        // name cannot act on a terminal.
        const mail::StateFile f = mail::parseRunState("/var/lib/check/\x1b[2Jstate.json", c.bytes);
        EXPECT_EQ(f.state.has_value(), c.state) << c.what;
        // Cases expecting no error stop here; the rest check the message text.
        if (!*c.error) {
            EXPECT_EQ(f.error, "") << c.what;
            continue;
        }
        EXPECT_NE(f.error.find(c.error), std::string::npos) << c.what << ": " << f.error;
        // Named, as visible text, and said to be left alone.
        EXPECT_EQ(f.error.rfind("the state file \"/var/lib/check/\\x1b[2Jstate.json\" ", 0), 0u) << f.error;
        // The error also says the file was not touched.
        EXPECT_NE(f.error.find("it was left as it is"), std::string::npos) << f.error;
    }
}

// A FIFO would block a plain read until a writer came, so readRunState must refuse it, like a
// folder, without reading.
TEST(RunState, AFolderOrAPipeIsNoStateAndIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("pipe").toStdString();
    // mkfifo is run as an outside program; where it is missing, the test is skipped rather than
    // failed.
    if (QProcess::execute("mkfifo", {QString::fromStdString(fifo)}) != 0)
        GTEST_SKIP() << "no mkfifo";
    for (const std::string& path : {fifo, dir.path().toStdString()}) {
        const mail::StateFile f = mail::readRunState(path);
        EXPECT_FALSE(f.state);
        EXPECT_NE(f.error.find("is no plain file"), std::string::npos) << f.error;
    }
    // A file that does not exist is the first run: no state and no error.
    EXPECT_FALSE(mail::readRunState(dir.filePath("none").toStdString()).state);
    EXPECT_EQ(mail::readRunState(dir.filePath("none").toStdString()).error, "");
}

// ---- What changed ----------------------------------------------------------

TEST(RunState, ChangesAreToldFromTheLastRunsStates)
{
    // The last run was one day before kNow, and its companies carry that time as their check time.
    const std::int64_t before = kNow - kDay;
    mail::RunState last;
    last.written = before;
    // Records one company of the last run with its state, its since, an optional certificate
    // expiry and an empty outcome.
    auto was = [&](int entity, State s, std::int64_t since, std::optional<std::int64_t> cert = std::nullopt) {
        last.companies[entity] = {s, since, before, cert, ""};
    };
    was(1, State::Ok, before - 9 * kDay);
    was(2, State::Failed, before - 40 * kDay);
    was(3, State::Failed, before - 2 * kDay);
    was(4, State::Ok, before);
    was(5, State::Warning, before - 3 * kDay);
    was(6, State::Ok, before, kNow + 22 * kDay);  // 23 days left then
    was(7, State::Warning, before, kNow + 10 * kDay);  // already near then
    was(8, State::Warning, before - 5 * kDay);
    was(99, State::Failed, before - 5 * kDay);  // no longer in the store

    // Ten rows in the order of the expected table. Company 99 has no row, and companies 10 and 11
    // are new to the store.
    std::vector<ResultRow> rows{row(1, State::Failed), row(2, State::Failed), row(3, State::Ok),
                                row(4, State::Warning), row(5, State::Ok), row(6, State::Warning),
                                row(7, State::Warning), row(8, State::Warning), row(10, State::Failed),
                                row(11, State::Ok)};
    // Company 6 goes from 23 to 21 days left and is expected to count as nearing. Company 7,
    // already near and warned last run, goes from 10 to 9 days and stays None.
    rows[5].certificate.expires = kNow + 21 * kDay;
    rows[6].certificate.expires = kNow + 9 * kDay;
    // For each row: the change, since when its state holds, and the state the last run recorded,
    // which is absent for new companies.
    const struct {
        Change change;
        std::int64_t since;
        std::optional<State> before;
    } expected[] = {
        {Change::NewlyFailed, kNow, State::Ok},
        {Change::StillFailing, before - 40 * kDay, State::Failed},
        {Change::Recovered, kNow, State::Failed},
        {Change::NewlyWarned, kNow, State::Ok},
        {Change::NoLongerWarned, kNow, State::Warning},
        {Change::CertificateNearing, kNow, State::Ok},
        {Change::None, before, State::Warning},
        {Change::None, before - 5 * kDay, State::Warning},
        {Change::NewlyFailed, kNow, std::nullopt},  // a company new to the store
        {Change::None, kNow, std::nullopt},
    };
    // Worked through: company 1 was Ok and fails now, so it is NewlyFailed with since reset to
    // kNow. Company 2 failed then and still does, so StillFailing keeps since at before minus 40
    // days. Company 8 stays Warning and keeps its since. Company 11, new and Ok, is None with
    // since kNow.
    const mail::Changes changes = mail::compareRuns(last, rows, kNow);
    ASSERT_EQ(changes.rows.size(), rows.size());
    // previousRun is the last state's written time.
    EXPECT_EQ(changes.previousRun, before);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(changes.rows[i].change, expected[i].change) << "company " << *rows[i].entity;
        EXPECT_EQ(changes.rows[i].since, expected[i].since) << "company " << *rows[i].entity;
        EXPECT_EQ(changes.rows[i].before, expected[i].before) << "company " << *rows[i].entity;
    }

    // The next state: since carried on; a whole run drops the company no
    // longer in the store, a run of some companies keeps the others as they were.
    const mail::RunState whole = mail::nextRunState(last, rows, changes, kNow, false);
    // The whole run writes exactly the companies of the ten rows.
    EXPECT_EQ(whole.companies.size(), rows.size());
    EXPECT_FALSE(whole.companies.contains(99));
    // Since is carried on from the last run while a state holds.
    EXPECT_EQ(whole.companies.at(2).since, before - 40 * kDay);
    // The stored certificate expiry is today's, not the last run's.
    EXPECT_EQ(whole.companies.at(6).certificateExpires, kNow + 21 * kDay);
    // The final true marks a run of some companies, so the rest of the last state is kept. The
    // store still holds nine companies: 99 is unchanged and only company 1 moves to Failed.
    const mail::RunState some = mail::nextRunState(last, {rows[0]}, mail::compareRuns(last, {rows[0]}, kNow), kNow, true);
    EXPECT_EQ(some.companies.size(), last.companies.size());
    EXPECT_EQ(some.companies.at(1).state, State::Failed);
    EXPECT_EQ(some.companies.at(99).since, before - 5 * kDay);
    // Written is the new run's time, even for a partial run.
    EXPECT_EQ(some.written, kNow);

    // The report's lead: each change by kind, then the still failing with their since.
    const std::string lead = mail::changesText(rows, changes, false);
    // Kinds come in a fixed order: newly failed, recovered, certificate expiring, newly warned, no
    // longer warned, each in row order. The previous run prints as the day before kNow. Company
    // 2's since, 41 days before kNow, prints as 2026-11-02.
    EXPECT_EQ(lead,
              "Changed since the last run (2026-12-12 00:00 UTC):\n"
              "  Newly failed: 1 Company 1: refused\n"
              "  Newly failed: 10 Company 10: refused\n"
              "  Recovered: 3 Company 3: OK\n"
              "  Certificate expiring: 6 Company 6: OK; a warning\n"
              "  Newly warned: 4 Company 4: OK; a warning\n"
              "  No longer warned: 5 Company 5: OK\n"
              "Still failing:\n"
              "  2 Company 2: failing since 2026-11-02 00:00 UTC: refused\n"
              "\n");
    // With the third argument true, the still-failing section is left out.
    EXPECT_EQ(mail::changesText(rows, changes, true).find("Still failing"), std::string::npos);
    // Company 11 alone has no change, which gives the one-line note with the previous run's time.
    EXPECT_EQ(mail::changesText({rows[9]}, mail::compareRuns(last, {rows[9]}, kNow), false),
              "No company changed since the last run (2026-12-12 00:00 UTC).\n\n");
    // Without an earlier state nothing has changed yet.
    const mail::Changes first = mail::compareRuns(std::nullopt, rows, kNow);
    // Without a last state every row is None, and the text opens with the note that there is no
    // earlier run.
    for (const auto& c : first.rows)
        EXPECT_EQ(c.change, Change::None);
    EXPECT_EQ(mail::changesText(rows, first, false).rfind("No earlier run in the state file", 0), 0u);
}

// ---- Metrics ---------------------------------------------------------------

TEST(Prometheus, LabelValuesAreEscapedAndEverySeriesIsOneLine)
{
    // Quotes and backslashes inside label values are escaped with a backslash, as the exposition
    // format requires.
    EXPECT_EQ(mail::prometheusLabel("Cedar \"Holdings\" \\ Ltd"), "Cedar \\\"Holdings\\\" \\\\ Ltd");
    // Control characters are first written out as \x escapes, and then the backslash of each is
    // escaped, so a label holds no raw newline or escape.
    EXPECT_EQ(mail::prometheusLabel("line\nbreak\x1b[2J"), "line\\\\x0abreak\\\\x1b[2J");
    // A byte that is not valid UTF-8 is replaced, as the expected string shows.
    EXPECT_EQ(mail::prometheusLabel("bad \xff utf"), "bad \xef\xbf\xbd utf");

    std::vector<ResultRow> rows{row(3, State::Failed, "", "A \"quoted\"\nname"), row(4, State::Warning)};
    rows[1].certificate.expires = kNow + 5 * kDay;
    // With its entity reset, this row has no entity. It still counts in the totals but must not
    // produce an empty entity label.
    ResultRow unnamed = row(5, State::Ok);
    unnamed.entity.reset();
    rows.push_back(unnamed);
    // 41.25 is the run's seconds and kNow the run time; both come back as series below.
    const std::string text = mail::prometheusText(rows, 41.25, kNow);
    const auto l = lines(text);
    // A sample line: a lower-case metric name, then optional braces of name="value" pairs with
    // only escaped quotes, backslashes or n inside, then a space and a number.
    const std::regex sample(R"(^[a-z_]+(\{([a-z_]+="([^"\\]|\\[\\"n])*",?)+\})? -?[0-9.]+$)");
    std::set<std::string> help;
    for (const std::string& line : l) {
        if (line.rfind("# HELP ", 0) == 0) {
            // Each metric's HELP line may appear only once; insert fails on a repeated name.
            EXPECT_TRUE(help.insert(line.substr(7, line.find(' ', 7) - 7)).second) << line;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            // Every series is a gauge.
            EXPECT_TRUE(line.ends_with(" gauge")) << line;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, sample)) << line;
        EXPECT_EQ(line.find("entity=\"\""), std::string::npos) << line;
    }
    // Company 3's labels, with its quoted, multi-line name escaped as prometheusLabel does.
    const std::string labels3 = "entity=\"3\",company=\"A \\\"quoted\\\"\\\\x0aname\"";
    // Company state is one series per state: 1 on the current state, 0 on the others.
    EXPECT_NE(text.find("smtp_settings_check_company_state{" + labels3 + ",state=\"failed\"} 1\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("smtp_settings_check_company_state{" + labels3 + ",state=\"ok\"} 0\n"), std::string::npos);
    // Company 4's expiry is kNow plus 5 days: 1797120000 + 432000 = 1797552000.
    EXPECT_NE(text.find("smtp_settings_check_company_certificate_expiry_timestamp_seconds{entity=\"4\",company=\"Company "
                        "4\"} 1797552000\n"),
              std::string::npos);
    // Company 3 has no certificate expiry, so it gets no expiry series.
    EXPECT_EQ(text.find("company_certificate_expiry_timestamp_seconds{entity=\"3\""), std::string::npos);
    // Durations are written with three decimals, so 0.25 becomes 0.250.
    EXPECT_NE(text.find("smtp_settings_check_company_check_duration_seconds{entity=\"3\",company=\"A \\\"quoted\\\"\\\\x0aname\"} 0.250\n"),
              std::string::npos);
    // Totals per state: company 3 counts as failed and the unnamed row as ok, each once.
    EXPECT_NE(text.find("smtp_settings_check_companies{state=\"failed\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("smtp_settings_check_companies{state=\"ok\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("smtp_settings_check_run_duration_seconds 41.250\n"), std::string::npos);
    EXPECT_NE(text.find("smtp_settings_check_run_timestamp_seconds 1797120000\n"), std::string::npos);
    // Called without a state, the text has no since series.
    EXPECT_EQ(text.find("state_since"), std::string::npos);
}


// A relay that takes the mail is not enough: where the receiver will refuse
// it (the delivery check failed), the plugin, the metrics and the state file
// count the company as the exit status does, by the worse of the two.
TEST(DeliveryVerdict, CountsInThePluginTheMetricsAndTheStateFile)
{
    // Each case gives the server's state, the delivery check's state and the worse of the two,
    // which is what must be counted.
    const struct {
        const char* what;
        State server, delivery;
        State counted;
    } cases[] = {
        {"accepted, refused at the receiver", State::Ok, State::Failed, State::Failed},
        {"accepted, DMARC p=none", State::Ok, State::Warning, State::Warning},
        {"warned, delivered", State::Warning, State::Ok, State::Warning},
        {"refused, whatever DNS says", State::Failed, State::Ok, State::Failed},
    };
    for (const auto& c : cases) {
        ResultRow r = row(7, c.server);
        r.deliveryChecked = true;
        r.deliveryState = c.delivery;
        // This cause must appear in the plugin text wherever delivery decides the count.
        r.deliveryCause = "pine.example publishes DMARC p=reject";
        // Company 8 is Ok throughout, so the status comes from company 7 alone.
        const std::vector<ResultRow> rows{r, row(8, State::Ok)};

        // With no thresholds and no strict mode, a counted failure gives CRITICAL and a counted
        // warning gives WARNING.
        const mail::PluginReport plugin = mail::pluginReport(rows, {}, false, 1.0);
        const int status = c.counted == State::Failed    ? mail::kPluginCritical
                           : c.counted == State::Warning ? mail::kPluginWarning
                                                         : mail::kPluginOk;
        EXPECT_EQ(plugin.status, status) << c.what << "\n" << plugin.text;
        // The comparison relies on the states' order, where worse is greater. The delivery cause
        // is named only when delivery is the worse of the two.
        if (c.delivery > c.server)
            EXPECT_NE(plugin.text.find("delivery " + std::string(mail::stateName(c.delivery))
                                       + ": pine.example publishes DMARC p=reject"),
                      std::string::npos)
                << c.what << "\n" << plugin.text;
        expectPluginGrammar(plugin.text);

        // The metrics show the counted state, not the server's.
        const std::string metrics = mail::prometheusText(rows, 1.0, kNow);
        const std::string name = c.counted == State::Failed ? "failed" : c.counted == State::Warning ? "warning" : "ok";
        EXPECT_NE(metrics.find("company_state{entity=\"7\",company=\"Company 7\",state=\"" + name + "\"} 1\n"),
                  std::string::npos)
            << c.what;

        // Delivered yesterday; today as counted.
        mail::RunState before;
        before.written = kNow - kDay;
        // Company 7 was Ok yesterday, so today's counted state alone decides the change.
        before.companies[7] = {State::Ok, kNow - 30 * kDay, kNow - kDay, std::nullopt, "OK"};
        const mail::Changes changes = mail::compareRuns(before, rows, kNow);
        const Change expected = c.counted == State::Failed    ? Change::NewlyFailed
                                : c.counted == State::Warning ? Change::NewlyWarned
                                                              : Change::None;
        EXPECT_EQ(changes.rows[0].change, expected) << c.what;
        // The state file stores the counted state as well.
        EXPECT_EQ(mail::nextRunState(before, rows, changes, kNow, false).companies.at(7).state, c.counted) << c.what;
    }
}

}  // namespace
