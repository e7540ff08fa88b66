// smtp-settings-check in the monitoring administrators run: what changed
// since the last run through a state file, the Nagios/Icinga plugin's
// output and exit status, the metrics file read by a real node_exporter, and
// unattended test messages. The program in a process of its own, without a
// display, against the test cluster and SMTP servers on loopback.
#include "loopback_pair.h"
#include "check_program.h"
#include "mail_servers.h"
#include "test_server.h"
#include "text_lines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <regex>

using namespace testing_support;

namespace {

// The database the suite creates and fills once, for all its tests.
const char* kDatabase = "monitoring_test";
constexpr std::int64_t kNov2 = 1793577600;  // 2026-11-02 00:00 UTC

// A plugin's output by the guidelines' grammar: "SERVICE STATUS - text" up
// to "|", then 'label'=value[UOM];[warn];[crit];[min];[max] items; no "|" in
// the lines after it. The status word, or "" when the output breaks it.
std::string pluginStatus(const std::string& out)
{
    // Any break of the grammar returns "" rather than failing, so callers can assert on the status
    // word alone.
    const auto l = lines(out);
    std::smatch m;
    // The text before "|" must not be empty, and output that does not end in a newline is refused.
    if (l.empty() || out.back() != '\n'
        || !std::regex_match(l[0], m, std::regex("SMTP SETTINGS (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]+?)(?: \\| (.*))?")))
        return "";
    const std::string perf = m[3];
    const std::regex item("'?([^'= ]+)'?=(-?[0-9.]+)(s|us|ms|%|B|KB|MB|TB|c)?((;[@~0-9.:-]*){0,4})");
    for (std::size_t start = 0; start < perf.size();) {
        const std::size_t space = perf.find(' ', start);
        if (!std::regex_match(perf.substr(start, space == std::string::npos ? std::string::npos : space - start), item))
            return "";
        start = space == std::string::npos ? perf.size() : space + 1;
    }
    for (std::size_t i = 1; i < l.size(); ++i)
        if (l[i].find('|') != std::string::npos)
            return "";
    // Group 1 is the status word.
    return m[1];
}

// Every test of the suite shares the mail servers, the closed port and the database, which are
// made once. A test that moves a company's port must put it back.
class Monitoring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // "soon" speaks STARTTLS with the certificate named "soon", which makes company 4 warn.
        servers = new MailServers({R"({"name": "plain"})", R"({"name": "soon", "mode": "starttls", "cert": "soon"})"});
        // A port nothing listens on, so a company pointed at it is refused.
        closed = MailServers::closedPort();
        makeDatabase(kDatabase, false);
        // Every company has a password toggle, though none logs in: it must
        // reach no file.
        const struct {
            int entity;
            const char* description;
            const char* server;
            const char* from;
        } companies[] = {
            {1, "Cedar Holdings", "plain", "c@cedar.example"},
            {2, "Birch", "closed", "b@birch.example"},
            {3, "Alder", "plain", ""},                            // no sender: Warning
            {4, "Fir \"Trees\" \\ Ltd", "soon", "f@fir.example"},  // a certificate of 5 days: Warning
            {5, "Elm", "closed", "e@elm.example"},
        };
        // All inserts are collected into one SQL text and run at once.
        std::string sql;
        for (const auto& c : companies) {
            // Only the "soon" server gets the TLS toggle values.
            const bool tls = std::string(c.server) == "soon";
            // "closed" is no server name; it maps to the closed port.
            const std::string port = std::to_string(std::string(c.server) == "closed" ? closed : servers->port(c.server));
            const std::pair<const char*, std::string> toggles[] = {
                {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", port},           {"SMTP_USESSL", tls ? "-1" : "0"},
                {"SMTP_SSLTYPE", "1"},      {"SMTP_TLSTYPE", tls ? "2" : "0"}, {"SMTP_USERNAME", "alice"},
                {"SMTP_PASSWORD", "s3cret-Pw"}, {"SMTP_FROM", c.from}};
            // An empty SMTP_FROM is left out rather than stored empty, so company 3 has no sender
            // at all.
            for (const auto& [id, value] : toggles)
                if (!(std::string(id) == "SMTP_FROM" && value.empty()))
                    sql += "insert into lysglb.toggles values (" + std::to_string(c.entity) + ", '" + id + "', '"
                           + value + "');";
            // Doubling each single quote keeps the description inside its SQL string literal.
            std::string d;
            for (const char* p = c.description; *p; ++p)
                d += *p == '\'' ? std::string("''") : std::string(1, *p);
            sql += "insert into lysglb.mpy (fdid, description) values (" + std::to_string(c.entity) + ", '" + d + "');";
        }
        adminExec(kDatabase, sql);
    }
    // Deletes the servers once all tests of the suite have run.
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    // Points a company at another port, such as the closed one, between runs.
    static void setPort(int entity, int port)
    {
        adminExec(kDatabase, "update lysglb.toggles set togglevalue = '" + std::to_string(port) + "' where entity = "
                                 + std::to_string(entity) + " and toggleid = 'SMTP_PORT'");
    }

    // Runs the check program in a process of its own and returns its exit status and output.
    static Ran run(const QStringList& args) { return runCheckProgram(SMTPTEST_CHECK_PROGRAM, args); }
    // The default port is the test database server's.
    static QStringList connection(int port = testServer().port)
    {
        // No delivery check: its DNS would go beyond loopback.
        return {"-h", "127.0.0.1", "-p", QString::number(port), "-d", kDatabase, "-U", "postgres",
                "--ca-file", QString::fromStdString(servers->caFile()), "--no-dns"};
    }

    static MailServers* servers;
    static int closed;
};

MailServers* Monitoring::servers = nullptr;
int Monitoring::closed = 0;

// Returns an empty object when the file cannot be opened or holds no object; a failed open is
// recorded as a test failure.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeJson(const QString& path, const QJsonObject& o)
{
    QFile f(path);
    // Truncating means a shorter object leaves none of the old text behind.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
}

TEST_F(Monitoring, TheReportLeadsWithWhatChangedSinceTheLastRun)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    // The first run has nothing to compare with; it keeps what it found.
    Ran r = run(connection() << "--state" << state);
    // Exit status 1 because companies 2 and 5 fail.
    ASSERT_EQ(r.status, 1) << r.err;
    // The note opens the output, followed by a blank line and the company table.
    EXPECT_EQ(r.out.rfind("No earlier run in the state file: what changed is told from the next run on.\n\nCompany ", 0),
              0u)
        << r.out;
    ASSERT_TRUE(QFileInfo::exists(state));
#ifndef _WIN32  // there an ACL keeps others out, not the mode bits (save_file_tests)
    // The state file must not be readable by group or others, nor writable by others.
    EXPECT_EQ(QFileInfo(state).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
#endif
    // The password set in every company's toggles must not reach the state file.
    EXPECT_EQ(readFile(state.toStdString()).find("s3cret-Pw"), std::string::npos);
    QJsonObject saved = readJson(state);
    ASSERT_EQ(saved["companies"].toArray().size(), 5);

    // Since then: company 1's server went away, company 2's came back; the
    // last run saw company 4's certificate with 60 days left; company 5 has
    // failed since November.
    QJsonArray companies = saved["companies"].toArray();
    // Rewrites the saved state as if the last run had seen company 4 OK with 60 days left, so that
    // today's 5-day certificate reads as nearing. Company 5 is made to fail since kNov2.
    for (qsizetype i = 0; i < companies.size(); ++i) {
        QJsonObject c = companies[i].toObject();
        if (c["entity"].toInt() == 4) {
            c["state"] = "OK";
            c["cert_expires"] = c["checked"].toInteger() + 60 * 86400;
        }
        if (c["entity"].toInt() == 5)
            c["since"] = qint64(kNov2);
        companies[i] = c;
    }
    saved["companies"] = companies;
    writeJson(state, saved);
    // Company 1 now points at the closed port and company 2 at the plain server.
    setPort(1, closed);
    setPort(2, servers->port("plain"));
    r = run(connection() << "--state" << state);
    ASSERT_EQ(r.status, 1) << r.err;
    // The changes come first, then still failing, with kNov2 printed as a date, then the table
    // header and five company rows. The doubled backslashes in the pattern match Fir's one literal
    // backslash.
    const std::regex lead(
        "Changed since the last run \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC\\):\n"
        "  Newly failed: 1 Cedar Holdings: refused\n"
        "  Recovered: 2 Birch: OK\n"
        "  Certificate expiring: 4 Fir \"Trees\" \\\\ Ltd: OK; the certificate expires in 5 days \\([0-9-]+\\)\n"
        "Still failing:\n"
        "  5 Elm: failing since 2026-11-02 00:00 UTC: refused\n"
        "\n"
        "Company +Description[^\n]*\n"
        "(.*\n){5}");
    EXPECT_TRUE(std::regex_match(r.out, lead)) << r.out;
    // Read again, since the run rewrote the state.
    saved = readJson(state);
    for (const QJsonValue v : saved["companies"].toArray()) {
        const QJsonObject c = v.toObject();
        if (c["entity"].toInt() == 5)
            EXPECT_EQ(c["since"].toInteger(), kNov2);  // still failing: since when it began
        if (c["entity"].toInt() == 1)
            EXPECT_EQ(c["state"].toString(), "Failed");
    }

    // Nothing changed since: --changes-only says so and lists no company;
    // the exit status still tells of the failed ones.
    r = run(connection() << "--state" << state << "--changes-only");
    // The exit status stays 1, because companies 1 and 5 still fail.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("No company changed since the last run \\([^)]+\\)\\.\n\n"))) << r.out;
    // One change, as JSON: the changes before the companies, only the changed one listed.
    setPort(5, servers->port("plain"));
    // With company 5 moved to the plain server, there is exactly one change: recovered.
    r = run(connection() << "--state" << state << "--changes-only" << "--json");
    // Ports go back to the suite's setup straight after the run, before any assertion can stop the
    // test. Later tests then see Cedar OK and Birch and Elm refused.
    setPort(5, closed);
    setPort(1, servers->port("plain"));
    setPort(2, closed);
    EXPECT_EQ(r.status, 1) << r.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    // Only these two keys, with changes first.
    ASSERT_EQ(json.keys(), (QStringList{"changes", "companies"})) << r.out;
    const QJsonArray changed = json["changes"]["companies"].toArray();
    ASSERT_EQ(changed.size(), 1) << r.out;
    EXPECT_EQ(changed[0]["entity"].toInt(), 5);
    EXPECT_EQ(changed[0]["change"].toString(), "recovered");
    EXPECT_EQ(changed[0]["previous_state"].toString(), "Failed");
    // The previous run's time is given in UTC with a Z.
    EXPECT_TRUE(json["changes"]["previous_run"].toString().endsWith("Z"));
    ASSERT_EQ(json["companies"].toArray().size(), 1);
    EXPECT_EQ(json["companies"][0]["entity"].toInt(), 5);
    EXPECT_EQ(readFile(state.toStdString()).find("s3cret-Pw"), std::string::npos);
}

TEST_F(Monitoring, ADamagedOrForeignStateFileIsNamedAndLeftAlone)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("state.json");
    // Four unreadable states: cut short, a company missing fields, text that is not JSON, and
    // someone else's JSON.
    const std::string damaged[] = {
        "{\"smtp-settings-check state\": 1, \"written\": 5, \"companies\": [{\"entity\": 3,",
        "{\"smtp-settings-check state\": 1, \"written\": 5, \"companies\": [{\"entity\": 3}]}",
        "[Unit]\nDescription=not ours\n",
        "{\"prometheus\": true}",
    };
    for (const std::string& bytes : damaged) {
        {
            QFile f(state);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes.data(), qint64(bytes.size()));
        }
        // Each run exits with 2, prints nothing on standard output, names the file on standard
        // error and leaves its bytes as they were.
        Ran r = run(connection() << "--state" << state);
        EXPECT_EQ(r.status, 2) << bytes;
        EXPECT_EQ(r.out, "") << bytes;
        EXPECT_NE(r.err.find("the state file \"" + state.toStdString() + "\" "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("it was left as it is"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(state.toStdString()), bytes);
        // As a plugin: UNKNOWN, the reason on its status line.
        r = run(connection() << "--state" << state << "--nagios");
        // As a plugin the run exits with 3, UNKNOWN, with the reason on its one status line and
        // the file still unchanged.
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(pluginStatus(r.out), "UNKNOWN") << r.out;
        EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
        EXPECT_EQ(readFile(state.toStdString()), bytes);
    }
    // A state that cannot be written: the report is out, the run says why.
    const Ran r = run(connection() << "--company" << "1" << "--state" << dir.filePath("none/state.json"));
    // The folder "none" does not exist, so the state cannot be written. The report for company 1
    // still prints, but the exit status is 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Cedar Holdings"), std::string::npos);
    EXPECT_NE(r.err.find("Cannot write \"" + dir.filePath("none/state.json").toStdString() + "\""), std::string::npos)
        << r.err;
}

// Exit statuses follow the plugin contract: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
TEST_F(Monitoring, AsAPluginItSaysOneStatusWithPerformanceDataAndExitsByTheContract)
{
    QTemporaryDir dir;
    const struct {
        const char* what;
        QStringList args;
        int status;
        const char* start;  // the status line's start
    } cases[] = {
        {"all OK", connection() << "--nagios" << "--company" << "1", 0,
         "SMTP SETTINGS OK - 0 of 1 company failed | failed=0;;;0;1 warned=0;;;0;1 ok=1;;;0;1 seconds="},
        {"a warned company", connection() << "--nagios" << "--company" << "1,3", 1,
         "SMTP SETTINGS WARNING - 0 of 2 companies failed, 1 warned: 3 Alder (OK; no From address: the sender was not "
         "tried) | failed=0;;;0;2 warned=1;;;0;2 ok=1;;;0;2 seconds="},
        {"a failed company", connection() << "--nagios" << "--company" << "1,2,3", 2,
         "SMTP SETTINGS CRITICAL - 1 of 3 companies failed, 1 warned: 2 Birch (refused) | failed=1;;;0;3"},
        {"within the thresholds", connection() << "--nagios" << "--company" << "1,2,3" << "-w" << "2" << "-c" << "1", 0,
         "SMTP SETTINGS OK - 1 of 3 companies failed, 1 warned: 2 Birch (refused) | failed=1;;1;0;3"},
        {"above the warning only", connection() << "--nagios" << "-w1" << "--critical=~:1", 2,
         "SMTP SETTINGS CRITICAL - 2 of 5 companies failed, 2 warned: "},
        {"failures under the critical line", connection() << "--nagios" << "--critical" << "3", 1,
         "SMTP SETTINGS WARNING - 2 of 5 companies failed, 2 warned: 2 Birch (refused), 5 Elm (refused) | "
         "failed=2;;3;0;5 warned=2;;;0;5 ok=1;;;0;5 seconds="},
        {"-c is the critical threshold, not the companies", connection() << "--nagios" << "-c" << "1,3", 3,
         "SMTP SETTINGS UNKNOWN - --critical \"1,3\" is no threshold range"},
        {"the database refuses", connection(closed) << "--nagios", 3, "SMTP SETTINGS UNKNOWN - "},
        {"a metrics file that cannot be written",
         connection() << "--nagios" << "-c" << "5" << "--prometheus" << dir.filePath("none/x.prom"), 3,
         "SMTP SETTINGS UNKNOWN - Cannot write"},
    };
    // Traces: "within the thresholds" has 1 failed row within -c 1 and 1 warned row within -w 2,
    // so OK. "--critical 3" keeps 2 failed rows below critical, but 2 warned rows with no -w give
    // WARNING. "-c 1,3" is a list, not a range, so UNKNOWN.
    for (const auto& c : cases) {
        const Ran r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << c.what << "\n" << r.out;
        EXPECT_NE(pluginStatus(r.out), "") << c.what << "\n" << r.out;
        // In plugin mode even errors go to standard output, and standard error stays empty.
        EXPECT_EQ(r.err, "") << c.what;
        // An UNKNOWN report is a single line.
        if (c.status == 3)
            EXPECT_EQ(lines(r.out).size(), 1u) << c.what << "\n" << r.out;
    }
    // A line per company failed, then per company warned.
    const Ran all = run(connection() << "--nagios");
    const auto l = lines(all.out);
    // All five companies give the status line, two failed lines, then two warned lines.
    ASSERT_EQ(l.size(), 5u) << all.out;
    EXPECT_EQ(l[1], "Failed: 2 Birch: refused");
    EXPECT_EQ(l[2], "Failed: 5 Elm: refused");
    EXPECT_EQ(l[3], "Warning: 3 Alder: OK; no From address: the sender was not tried");
    // Only the start is compared, because the expiry date follows it.
    EXPECT_EQ(l[4].rfind("Warning: 4 Fir \"Trees\" \\ Ltd: OK; the certificate expires in 5 days", 0), 0u) << l[4];
}

// node_exporter's answer to GET /metrics on loopback.
std::string scrape(int port)
{
    try {
        // HTTP/1.0, so the exporter ends its reply by closing the connection, which readToEnd
        // reads up to.
        LoopbackClient s(port);
        s.send("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        return s.readToEnd(10000);
    } catch (const std::exception& e) {
        // A connection failure is recorded, and the empty answer returned then fails the checks on
        // the metrics.
        ADD_FAILURE() << e.what();
        return "";
    }
}

TEST_F(Monitoring, NodeExportersTextfileCollectorReadsTheMetrics)
{
    // The exporter is looked up on the search path; without it, the test is skipped.
    const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
    if (exporter.isEmpty())
        GTEST_SKIP() << "no prometheus-node-exporter (scripts/deps.sh installs it)";
    QTemporaryDir dir;
    const QString file = dir.filePath("smtp_settings.prom");
    // --state is given too, so the since series are written.
    const Ran r = run(connection() << "--prometheus" << file << "--state" << dir.filePath("state.json"));
    ASSERT_EQ(r.status, 1) << r.err;
    // Readable by the collector's own user; no temporary file left beside it.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"smtp_settings.prom", "state.json"}));

    // A port nothing listens on, from the same helper as the closed SMTP port, for the exporter to
    // listen on.
    const int port = MailServers::closedPort();
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    // Only the textfile collector runs, reading the temporary folder.
    node.start(exporter, {"--web.listen-address=127.0.0.1:" + QString::number(port), "--collector.disable-defaults",
                          "--collector.textfile", "--collector.textfile.directory=" + dir.path()});
    ASSERT_TRUE(node.waitForStarted(10000));
    std::string log;
    // Reads the exporter's merged output until it reports listening, or until 20 seconds pass
    // without output.
    while (log.find("Listening on") == std::string::npos && node.waitForReadyRead(20000))
        log += node.readAll().toStdString();
    ASSERT_NE(log.find("Listening on"), std::string::npos) << log;
    const std::string metrics = scrape(port);
    // The exporter is stopped before the checks, so a failed check does not leave it running.
    node.terminate();
    node.waitForFinished(10000);

    // A scrape error of 0 means the exporter parsed the file.
    EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
    // The exporter gives labels in name order, company before entity, not in the order the program
    // writes them. Entries ending in a space check only that the series exists.
    const char* expected[] = {
        "smtp_settings_check_company_state{company=\"Birch\",entity=\"2\",state=\"failed\"} 1\n",
        "smtp_settings_check_company_state{company=\"Cedar Holdings\",entity=\"1\",state=\"ok\"} 1\n",
        "smtp_settings_check_company_state{company=\"Fir \\\"Trees\\\" \\\\ Ltd\",entity=\"4\",state=\"warning\"} 1\n",
        "smtp_settings_check_company_certificate_expiry_timestamp_seconds{company=\"Fir \\\"Trees\\\" \\\\ Ltd\",entity=\"4\"} ",
        "smtp_settings_check_company_last_check_timestamp_seconds{company=\"Elm\",entity=\"5\"} ",
        "smtp_settings_check_company_check_duration_seconds{company=\"Alder\",entity=\"3\"} ",
        "smtp_settings_check_company_state_since_timestamp_seconds{company=\"Elm\",entity=\"5\"} ",
        "smtp_settings_check_companies{state=\"failed\"} 2\n",
        "smtp_settings_check_companies{state=\"warning\"} 2\n",
        "smtp_settings_check_companies{state=\"ok\"} 1\n",
        "smtp_settings_check_run_duration_seconds ",
        "smtp_settings_check_run_timestamp_seconds ",
    };
    for (const char* e : expected)
        EXPECT_NE(metrics.find(e), std::string::npos) << e << "\n" << metrics;
}

TEST_F(Monitoring, YesSendsTheTestMessagesOfAScheduledRunWithoutATerminal)
{
    // Counts the messages already at the plain server, since other tests may have sent some.
    const auto before = servers->messages("plain").size();
    // --yes confirms the sending without a terminal to ask on.
    Ran r = run(connection() << "--company" << "1" << "--send-test" << "monitor@check.example" << "--yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("accepted: 250 "), std::string::npos) << r.out;
    const auto messages = servers->messages("plain");
    // Exactly one more message, addressed to the given recipient.
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().find("\r\nTo: monitor@check.example\r\n"), std::string::npos);
    // --yes alone sends nothing and says why.
    r = run(connection() << "--company" << "1" << "--yes");
    // --yes without --send-test is a usage error: exit status 2 and no message sent.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--yes goes with --send-test"), std::string::npos) << r.err;
    EXPECT_EQ(servers->messages("plain").size(), before + 1);
}

}  // namespace

int main(int argc, char** argv)
{
    // Created before the tests run, for the Qt classes they use, such as QProcess.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
