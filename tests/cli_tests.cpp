// smtp-settings-check as a scheduler runs it: the installed-style program in a
// process of its own, no display, against the test cluster and SMTP servers
// on loopback.
#include "mail/check_command.h"
#include "check_program.h"
#include "mail_servers.h"
#include "test_server.h"
#include "text_lines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <optional>
#include <regex>
#include <set>

using namespace testing_support;

namespace {

// The database the suite creates. The log test below also names it literally, as cli_test, in its
// ALTER DATABASE statements.
const char* kDatabase = "cli_test";
// A hostile server's answer to NOOP: retitles a terminal, rings its bell,
// moves the cursor and clears the screen.
const char* kHostileReply = "550 \x1b]0;pwned\x07\x1b[2J\x1b[31mno\x9b";

struct Company {
    int entity;
    std::string description;
    std::string server;  // a server's name or "closed"
    std::string password;
    // true writes SMTP_USESSL -1, smtp_tlstype 2 and SMTP_SMTPAUTH -1. false writes 0, 0 and an
    // empty value.
    bool tls;          // STARTTLS required and AUTH
    std::string from;  // empty: no From toggle
};

class Cli : public ::testing::Test {
protected:
    // Runs once for the whole suite. The servers must start first, because each company's
    // SMTP_Port toggle is the port its server was given. The starttls server demands STARTTLS and
    // accepts only alice with s3cret-Pw, so company 3's wrong-Pw9 is refused at AUTH. throttle
    // greets with 421, and slow waits 300 ms before its greeting.
    static void SetUpTestSuite()
    {
        servers = new MailServers({
            R"({"name": "plain"})",
            R"({"name": "starttls", "mode": "starttls", "require": true, "auth": "alice:s3cret-Pw"})",
            std::string(R"({"name": "hostile", "replies": {"NOOP": "550 \u001b]0;pwned\u0007\u001b[2J\u001b[31mno\u00c2\u009b"}})"),
            R"({"name": "slow", "greeting_delay_ms": 300})",
            R"({"name": "throttle", "greeting": "421 4.3.0 Temporary System Problem.  Try again later (10)."})",
        });
        makeDatabase(kDatabase, false);
        // Entities 1 to 8 in order. The names insert below relies on entity 1 coming first.
        const Company companies[] = {
            {1, "Marlowe Printworks", "plain", "", false, "print@marlowe.example"},
            {2, "Øresund Ltd", "starttls", "s3cret-Pw", true, "Øresund <sales@oresund.example>"},
            {3, "=HYPERLINK(\"http://x\")", "starttls", "wrong-Pw9", true, "x@hyper.example"},
            // No sender to try: NOOP, which this server answers with escape sequences.
            {4, "Hostile \x1b[31mRed", "hostile", "", false, ""},
            {5, "Closed", "closed", "", false, "c@closed.example"},
            {6, "Slow", "slow", "", false, "s@slow.example"},
            {7, "No sender", "plain", "", false, ""},
            {8, "Throttled", "throttle", "", false, "t@throttle.example"},
        };
        std::string sql = "insert into lysglb.toggles (entity, toggleid, togglevalue) values ";
        std::string names = "insert into lysglb.mpy (fdid, description) values ";
        // Makes an SQL string literal by doubling single quotes, so O'Brien becomes 'O''Brien'.
        // Double quotes and escapes in descriptions go in as they stand.
        auto q = [](const std::string& s) {
            std::string out = "'";
            for (char c : s)
                out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        // Shared by all companies, because the comma before a tuple cannot depend on the company's
        // first toggle: the From toggle may be skipped.
        bool first = true;
        for (const Company& c : companies) {
            // A closed company points at MailServers::closedPort().
            const std::string port = c.server == "closed" ? std::to_string(MailServers::closedPort())
                                                          : std::to_string(servers->port(c.server));
            // Ids in any letter case, booleans as the store keeps them.
            const std::pair<const char*, std::string> toggles[] = {
                {"smtp_host", "127.0.0.1"}, {"SMTP_Port", port},       {"SMTP_USESSL", c.tls ? "-1" : "0"},
                {"SMTP_SSLTYPE", "1"},      {"smtp_tlstype", c.tls ? "2" : "0"},
                {"SMTP_SMTPAUTH", c.tls ? "-1" : ""}, {"SMTP_USERNAME", "alice"}, {"SMTP_PASSWORD", c.password},
                {"SMTP_BODY", "x"}, {"SMTP_FROM", c.from}};
            // Toggle ids are written in mixed case, and booleans as the strings -1 and 0.
            for (const auto& [id, value] : toggles) {
                // An empty From writes no SMTP_FROM row at all, not an empty value. This is so for
                // companies 4 and 7.
                if (std::string(id) == "SMTP_FROM" && value.empty())
                    continue;
                sql += (first ? "(" : ", (") + std::to_string(c.entity) + ", '" + id + "', " + q(value) + ")";
                first = false;
            }
            names += std::string(c.entity == 1 ? "" : ", ") + "(" + std::to_string(c.entity) + ", " + q(c.description)
                     + ")";
        }
        // Both inserts go in one call, separated by ";".
        adminExec(kDatabase, sql + ";" + names);
    }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }

    // Runs the program with the given arguments; `env` entries replace the
    // process's, an empty value removes one. No display, ever.
    static Ran run(const QStringList& args, const std::map<QString, QString>& env = {})
    {
        // runCheckProgram supplies the test cluster's PGPASSWORD and removes DISPLAY.
        return runCheckProgram(SMTPTEST_CHECK_PROGRAM, args, env);
    }
    // Connects over TCP as postgres, with the servers' CA file so that STARTTLS certificates
    // verify. --no-dns keeps the delivery check out of each run that does not ask for it.
    static QStringList connection(const std::string& database = kDatabase)
    {
        return {"-h", "127.0.0.1", "-p", QString::number(testServer().port), "-d", QString::fromStdString(database),
                "-U", "postgres", "--ca-file", QString::fromStdString(servers->caFile()), "--no-dns"};
    }
    // The same with the delivery check on the tests' DNS server.
    static QStringList withDns(const std::string& database = kDatabase)
    {
        // Turns the delivery check back on and points it at the tests' DNS server, whose address
        // is read from SMTPTEST_DNS_ENVFILE.
        QStringList args = connection(database);
        args.removeAll("--no-dns");
        return args << "--dns-server" << QString::fromStdString(dnsServer(SMTPTEST_DNS_ENVFILE));
    }
    // The program on a terminal (util-linux's script gives it a pseudo-
    // terminal), `typed` typed there; what the terminal showed, ending with
    // "[status N]". Nothing without script(1).
    static std::optional<std::string> onTerminal(const QStringList& args, const char* typed = "")
    {
        // `command -v` fails when script is not installed. The nullopt result lets the terminal
        // tests skip.
        if (QProcess::execute("sh", {"-c", "command -v script >/dev/null"}) != 0)
            return std::nullopt;
        // Each argument goes in single quotes. The trailing echo adds the program's exit status to
        // the transcript, since script's own status is not read.
        QString command = SMTPTEST_CHECK_PROGRAM;
        for (const QString& a : args)
            command += " '" + a + "'";
        command += "; echo \"[status $?]\"";
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // This process bypasses runCheckProgram, so it removes DISPLAY and sets the cluster
        // password itself.
        e.remove("DISPLAY");
        e.insert("PGPASSWORD", "pinecrest");
        QProcess p;
        p.setProcessEnvironment(e);
        // -q drops script's banner, -e passes on the child's status, and -c runs the command.
        // /dev/null as the typescript file leaves the transcript on standard output only.
        p.start("script", {"-qec", command, "/dev/null"});
        // The whole answer is written at once and the channel closed, so it is waiting when the
        // program reads.
        p.write(typed);
        p.closeWriteChannel();
        // The output is read and returned even if the 60-second wait fails.
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.readAllStandardOutput().toStdString();
    }
    static MailServers* servers;
};

MailServers* Cli::servers = nullptr;

// Status 2 means the run did not get as far as a check: bad options, a failed database login or
// connection, no toggle table, or a CSV it cannot write. Statuses 0, 1 and 3 follow exitStatus.
// "some failed" is companies 3, 4, 5 and 8. Entity 50 has no toggles and counts as one failed
// company.
TEST_F(Cli, ExitStatusSaysWhetherAllMailGetsThrough)
{
    const int closed = MailServers::closedPort();
    const struct {
        const char* what;
        QStringList args;
        std::map<QString, QString> env;
        int status;
        // An empty text means standard error must be empty, not merely free of some message.
        const char* err;  // in stderr; "" for none at all
    } cases[] = {
        {"all OK", connection() << "--company" << "1,2", {}, 0, ""},
        {"warnings pass", connection() << "--company" << "1,7", {}, 0, ""},
        {"warnings fail when strict", connection() << "--company" << "1,7" << "--strict", {}, 1, ""},
        {"some failed", connection(), {}, 1, "smtp-settings-check: 4 of 8 companies failed\n"},
        {"only a temporary failure", connection() << "--company" << "1,8", {}, 3,
         "smtp-settings-check: 1 of 2 companies failed\n"},
        {"a company without settings", connection() << "-c" << "1" << "-c" << "50", {}, 1, "1 of 2 companies failed"},
        {"login refused", connection(), {{"PGPASSWORD", "wrong"}}, 2,
         "password authentication failed for user \"postgres\""},
        {"connection refused", {"-h", "127.0.0.1", "-p", QString::number(closed), "-d", kDatabase}, {}, 2,
         "Connection refused"},
        {"no toggle store", connection("postgres"), {}, 2, "relation \"lysglb.toggles\" does not exist"},
        {"unknown option", connection() << "--bogus", {}, 2, "unknown option \"--bogus\""},
        {"no port", connection() << "-p" << "0x1F", {}, 2, "port \"0x1F\" is not a port number"},
        {"no company number", connection() << "--company" << "3,x", {}, 2, "company \"x\" is not a company number"},
        {"a password where none goes", connection() << "-W" << "secret", {}, 2, "no option takes a password"},
        {"-W without a terminal", connection() << "-W", {}, 2, "-W needs a terminal"},
        {"a CSV that cannot be written", connection() << "-c" << "1" << "--csv" << "/nonexistent/check.csv", {}, 2,
         "Cannot write \"/nonexistent/check.csv\""},
        {"a recipient with a line break", connection() << "--rcpt" << "a@b.example\r\nDATA", {}, 2,
         "--rcpt's address holds a line break (CR at character 12)"},
        {"test messages without a terminal to confirm on", connection() << "--send-test" << "admin@check.example", {},
         2, "--send-test needs a terminal to confirm on"},
    };
    for (const auto& c : cases) {
        const Ran r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.what;
        // Holds for every case, including "-W secret", whose stray argument must not be echoed.
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << c.what;
        // A run refused with status 2 writes nothing to standard output. The unwritable-CSV case
        // is left out of this check.
        if (c.status == 2 && std::string(c.what) != "a CSV that cannot be written")
            EXPECT_EQ(r.out, "") << c.what;
    }
}

// The whole fixture: a heading and one line per company.
TEST_F(Cli, TheTableHasALinePerCompanyAlignedWithEverythingVisible)
{
    const Ran r = run(connection());
    // Status 1, because companies 3, 4, 5 and 8 fail.
    ASSERT_EQ(r.status, 1) << r.err;
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 9u) << r.out;
    EXPECT_TRUE(std::regex_match(l[0], std::regex("Company +Description +Server +State +Outcome +TLS +Time"))) << l[0];
    const std::string plain = "127.0.0.1:" + std::to_string(servers->port("plain"));
    const std::string starttls = "127.0.0.1:" + std::to_string(servers->port("starttls"));
    const struct {
        const char* start;
        const char* state;
        std::string outcome;
    } expected[] = {
        {"      1  Marlowe Printworks", "OK", "OK"},
        {"      2  Øresund Ltd", "OK", "OK"},
        {"      3  =HYPERLINK(\"http://x\")", "Failed",
         "authentication refused: the server does not take this user name and password: check both; a changed or "
         "expired password is the usual cause (535 5.7.8 Authentication credentials invalid)"},
        {"      4  Hostile \\x1b[31mRed", "Failed", "NOOP refused: 550 \\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mno\\u009b"},
        {"      5  Closed", "Failed", "refused"},
        {"      6  Slow", "OK", "OK"},
        {"      7  No sender", "Warning", "OK; no From address: the sender was not tried"},
        {"      8  Throttled", "Failed",
         "refused at the greeting: the server cannot take mail now (busy, or throttling this computer): a later try "
         "passes (421 4.3.0 Temporary System Problem.  Try again later (10).)"},
    };
    // Every column starts where its heading does.
    const auto stateAt = mail::displayWidth(l[0].substr(0, l[0].find("State")));
    // Positions are in display columns, not bytes: Ø takes two bytes but one column, and would
    // shift a byte count.
    const auto outcomeAt = mail::displayWidth(l[0].substr(0, l[0].find("Outcome")));
    // Only the first three lines' server columns are checked, against addresses built from their
    // named servers.
    const std::string servers3[] = {plain, starttls, starttls};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::string& line = l[i + 1];
        EXPECT_EQ(line.rfind(expected[i].start, 0), 0u) << line;
        if (i < 3)
            EXPECT_NE(line.find(servers3[i] + "  " + expected[i].state), std::string::npos) << line;
        // The state is found as "  STATE " with two spaces before it, and +2 moves to its first
        // letter. It is found before the outcome, so "OK" matches the State column, not the
        // Outcome.
        const auto state = line.find("  " + std::string(expected[i].state) + " ") + 2;
        // The search for the outcome starts after the state word, so an outcome of "OK" is not
        // matched at the State column.
        const auto outcome = line.find(expected[i].outcome, state + std::strlen(expected[i].state));
        ASSERT_NE(outcome, std::string::npos) << line;
        EXPECT_EQ(mail::displayWidth(line.substr(0, state)), stateAt) << line;
        EXPECT_EQ(mail::displayWidth(line.substr(0, outcome)), outcomeAt) << line;
        // Each line ends with the time: whole seconds, two decimals, then " s".
        EXPECT_TRUE(std::regex_search(line, std::regex(" [0-9]+\\.[0-9]{2} s$"))) << line;
    }
    // Company 2 went through STARTTLS, so its line names the TLS version currentTls() reports.
    EXPECT_NE(l[2].find(currentTls()), std::string::npos) << l[2];
    // Nothing a server or the database said reaches the terminal raw.
    for (const char c : r.out + r.err)
        EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7f) << int(c);
    // The loop above catches only C0 controls and DEL. The UTF-8 form of the C1 control U+009B is
    // checked here.
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(r.out.find("s3cret-Pw"), std::string::npos);
    EXPECT_EQ(r.out.find("wrong-Pw9"), std::string::npos);
    // Each company's own From as sender and recipient; no message anywhere.
    const auto plainSaid = servers->commands("plain");
    // Commands are logged with something in front of them, hence ends_with. Without --rcpt, RCPT
    // uses the company's own From address.
    EXPECT_NE(std::find_if(plainSaid.begin(), plainSaid.end(),
                           [](auto& c) { return c.ends_with(" RCPT TO:<print@marlowe.example>"); }),
              plainSaid.end());
    // No DATA reaches any server: the check never sends a message.
    for (const char* name : {"plain", "starttls", "hostile", "slow"})
        for (const std::string& command : servers->commands(name))
            EXPECT_EQ(command.find(" DATA"), std::string::npos) << command;
    // The hostile server was asked nothing but for NOOP.
    for (const std::string& command : servers->commands("hostile"))
        EXPECT_EQ(std::regex_search(command, std::regex(" (MAIL|RCPT|DATA)")), false) << command;
    // The throttled company was tried once more after a pause: two connections.
    EXPECT_EQ(servers->connects("throttle") % 2, 0);
}

// --company is given as 3,1,4,6,7, but the JSON comes in entity order 1, 3, 4, 6, 7, while the CSV
// has its own order.
TEST_F(Cli, JsonAndCsvCarryTheWindowsColumns)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("check.csv");
    const Ran r = run(connection() << "--json" << "--csv" << csv << "--company" << "3,1,4,6,7"
                                   << "--rcpt" << "probe@check.example");
    ASSERT_EQ(r.status, 1) << r.err;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    // The object holds the companies key and nothing else.
    ASSERT_EQ(doc.object().keys(), QStringList{"companies"});
    const QJsonArray companies = doc.object()["companies"].toArray();
    ASSERT_EQ(companies.size(), 5);
    // Sorted, because QJsonObject::keys() returns keys in sorted order. Every row carries all 23
    // keys, null where it has no value.
    const QStringList keys{"cause",          "cert_days_left", "cert_expires",  "cert_issuer", "cert_subject",
                           "cipher",         "code",           "delivery_cause", "delivery_state", "description",
                           "dkim",           "dmarc",          "enhanced_code", "entity",      "ok",
                           "outcome",        "reply",          "seconds",       "server",      "spf",
                           "stage",          "state",          "tls"};
    const int entities[] = {1, 3, 4, 6, 7};
    const char* states[] = {"OK", "Failed", "Failed", "OK", "Warning"};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject o = companies[i].toObject();
        EXPECT_EQ(o.keys(), keys);
        EXPECT_EQ(o["entity"].toInt(), entities[i]);
        EXPECT_EQ(o["state"].toString(), states[i]);
        // ok is false exactly for the Failed rows, companies 3 and 4. The Warning row for company
        // 7 counts as ok.
        EXPECT_EQ(o["ok"].toBool(), i != 1 && i != 2);
        EXPECT_TRUE(o["seconds"].isDouble());
    }
    // A session's time holds the server's waits: the slow one's greeting takes 0.3 s.
    EXPECT_GE(companies[3].toObject()["seconds"].toDouble(), 0.3);
    const QJsonObject refused = companies[1].toObject();
    EXPECT_EQ(refused["description"].toString(), "=HYPERLINK(\"http://x\")");
    // Company 3's session got through STARTTLS before AUTH failed, so TLS, cipher and certificate
    // are filled in.
    EXPECT_EQ(refused["tls"].toString(), currentTls());
    EXPECT_FALSE(refused["cipher"].toString().isEmpty());
    EXPECT_EQ(refused["stage"].toString(), "auth");
    EXPECT_EQ(refused["code"].toInt(), 535);
    EXPECT_EQ(refused["enhanced_code"].toString(), "5.7.8");
    EXPECT_EQ(refused["reply"].toString(), "535 5.7.8 Authentication credentials invalid");
    EXPECT_TRUE(refused["cause"].toString().startsWith("the server does not take this user name and password"));
    EXPECT_EQ(refused["cert_subject"].toString().toStdString(), shownName("CN = 127.0.0.1"));
    EXPECT_EQ(refused["cert_issuer"].toString().toStdString(), shownName("CN = Mail check test authority"));
    EXPECT_EQ(refused["cert_days_left"].toInt(), 365);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(refused["cert_expires"].toString())
                    .hasMatch())
        << refused["cert_expires"].toString().toStdString();
    // Company 1 uses no TLS, so it has no certificate. An OK row has no failing step.
    EXPECT_TRUE(companies[0].toObject()["cert_subject"].isNull());
    EXPECT_TRUE(companies[0].toObject()["stage"].isNull());
    // JSON carries the description's escape as visible text, just as the table does.
    EXPECT_EQ(companies[2].toObject()["description"].toString(), "Hostile \\x1b[31mRed");
    // The recipient asked for, instead of the company's own From.
    const auto plainSaid = servers->commands("plain");
    // --rcpt replaces the company's From address as the recipient.
    EXPECT_NE(std::find_if(plainSaid.begin(), plainSaid.end(),
                           [](auto& c) { return c.ends_with(" RCPT TO:<probe@check.example>"); }),
              plainSaid.end());

    const std::string text = readFile(csv.toStdString());
    const auto l = lines(text);
    // A heading and five rows. Each ends in \r, because the file's lines end in CRLF and lines()
    // leaves the \r.
    ASSERT_EQ(l.size(), 6u) << text;
    // The CSV adds Cipher, Certificate and the four delivery columns to the table's columns.
    EXPECT_EQ(l[0], "Company,Description,Server,State,Outcome,TLS,Cipher,Certificate,Time,Delivery,SPF,DMARC,DKIM\r");
    // Failed first, then warned, as the window writes it; the formula is text.
    EXPECT_EQ(l[1].rfind("3,\"'=HYPERLINK(\"\"http://x\"\")\",", 0), 0u) << l[1];
    EXPECT_NE(l[1].find(",Failed,"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find(shownName(",CN = 127.0.0.1; issuer CN = Mail check test authority; expires ")), std::string::npos) << l[1];
    EXPECT_EQ(l[2].rfind("4,Hostile \\x1b[31mRed,", 0), 0u) << l[2];
    EXPECT_EQ(l[3].rfind("7,No sender,", 0), 0u) << l[3];
    // Company 6, also OK, makes the fifth row, which is not checked.
    EXPECT_EQ(l[4].rfind("1,Marlowe Printworks,", 0), 0u) << l[4];
#ifndef _WIN32  // there an ACL keeps others out, not the mode bits (save_file_tests)
    // Neither group nor others may read or write the file.
    EXPECT_EQ(QFileInfo(csv).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
#endif
    // Company 3's password, refused by its server, shows in neither.
    EXPECT_EQ(r.out.find("wrong-Pw9"), std::string::npos);
    EXPECT_EQ(text.find("wrong-Pw9"), std::string::npos);
}

TEST_F(Cli, WhatIsNotGivenComesFromLibpqsEnvironmentAndPasswordFile)
{
    // A private home directory for the password file, kept out of the user's own.
    QTemporaryDir home;
#ifdef _WIN32
    // libpq for Windows looks for its password file in the shell's AppData
    // folder, which no variable moves: PGPASSFILE names it.
    QFile pgpass(home.filePath("pgpass.conf"));
    const std::pair<QString, QString> passwordFile{"PGPASSFILE", pgpass.fileName()};
#else
    QFile pgpass(home.filePath(".pgpass"));
    const std::pair<QString, QString> passwordFile{"HOME", home.path()};
#endif
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    // The fields are host:port:database:user:password. The owner-only mode is needed because libpq
    // ignores a password file that group or others can read.
    pgpass.write(QString("127.0.0.1:%1:%2:postgres:pinecrest\n").arg(testServer().port).arg(kDatabase).toUtf8());
    pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    pgpass.close();
    // An empty PGPASSWORD removes the variable runCheckProgram would set, so only the file can
    // supply the password. PGHOST, PGPORT, PGDATABASE and PGUSER stand in for -h, -p, -d and -U.
    const std::map<QString, QString> env{passwordFile,
                                         {"PGPASSWORD", ""},
                                         {"PGHOST", "127.0.0.1"},
                                         {"PGPORT", QString::number(testServer().port)},
                                         {"PGDATABASE", kDatabase},
                                         {"PGUSER", "postgres"}};
    Ran r = run({"--company", "1", "--no-dns"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // A heading and company 1's line.
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
    // A URI as the database is taken whole, over -h, -p and -U, as psql takes
    // it; the password file still serves.
    const QString uri = QString("postgresql://postgres@127.0.0.1:%1/%2?connect_timeout=5").arg(testServer().port).arg(kDatabase);
    // The host, port and user given here would all fail, so status 0 shows the URI's values win.
    r = run({"-h", "nowhere.invalid", "-p", "1", "-U", "nobody", "-d", uri, "-c", "1", "--no-dns"},
            {passwordFile, {"PGPASSWORD", ""}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without the file nothing has the password.
    r = run({"-c", "1", "--no-dns"}, {{"HOME", home.path()},
                          {"PGPASSWORD", ""},
                          {"PGPASSFILE", home.filePath("none")},
                          {"PGHOST", "127.0.0.1"},
                          {"PGPORT", QString::number(testServer().port)},
                          {"PGDATABASE", kDatabase}});
    // The password file named does not exist and PGPASSWORD is removed, so the login fails with
    // status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
}

TEST_F(Cli, TheDatabaseSeesOnlyTheReadOnlyReadsOfASessionThatNamesItself)
{
    // Every statement of this database's sessions goes to the server's log,
    // each line with its session's application_name (once the server has
    // taken the new prefix: a new session shows it).
    adminExec(kDatabase, "alter database cli_test set log_statement = 'all'");
    // %a puts each session's application_name on its log lines, which is how the program's
    // statements are told apart.
    const std::string prefix = "%m [%p] app=%a ";
    adminExec("postgres", "alter system set log_line_prefix = '" + prefix + "'");
    adminExec("postgres", "select pg_reload_conf()");
    // A reload takes effect after a delay, so this waits up to 500 × 10 ms, or 5 s.
    for (int i = 0; i < 500 && adminQueryOne("postgres", "show log_line_prefix") != prefix; ++i)
        QThread::msleep(10);
    ASSERT_EQ(adminQueryOne("postgres", "show log_line_prefix"), prefix);
    const std::string log = testServer().dir + "/server.log";
    // Log bytes written before this point are skipped.
    const std::size_t before = readFile(log).size();
    // One value the load refuses: that company alone is not checked.
    adminExec(kDatabase, "insert into lysglb.toggles values (9, 'SMTP_USESSL', 'yes'), (9, 'SMTP_HOST', '127.0.0.1')");
    // The settings are reset before any assertion, so a failing ASSERT does not leave logging
    // switched on.
    const Ran r = run(connection() << "--company" << "1,9");
    adminExec(kDatabase, "delete from lysglb.toggles where entity = 9");
    adminExec(kDatabase, "alter database cli_test reset log_statement");
    adminExec("postgres", "alter system reset log_line_prefix");
    adminExec("postgres", "select pg_reload_conf()");
    EXPECT_EQ(r.status, 1) << r.err;
    // Entity 9 is reported as not checked, and company 1 is still checked.
    EXPECT_NE(r.out.find("not checked: the toggle store holds a value the load refuses: SMTP_USESSL = 'yes'"),
              std::string::npos)
        << r.out;

    // The program's connections and statements come between the admin's insert and delete.
    const std::string text = readFile(log).substr(before);
    // The slice runs from the start of the insert's line to the delete, so only statements logged
    // between them are read.
    const auto insert = text.find("statement: insert into lysglb.toggles values (9,");
    const auto remove = text.find("statement: delete from lysglb.toggles where entity = 9");
    ASSERT_TRUE(insert != std::string::npos && remove != std::string::npos) << text;
    std::vector<std::string> statements, others;
    const std::regex statement("app=(.*) LOG:  statement: (.*)");
    for (const std::string& line : lines(text.substr(text.rfind('\n', insert) + 1, remove - insert)))
        if (std::smatch m; std::regex_search(line, m, statement))
            (m[1] == "smtp-settings-check" ? statements : others).push_back(m[2]);
    // The session names itself, and sends exactly these: reads in one
    // read-only transaction, no lock taken, nothing written.
    EXPECT_EQ(others.size(), 1u) << text;  // the admin's insert
    // (The boolean values are those the store holds: each kind decoded in one
    // statement, and one at a time when one is refused.)
    const auto boolean = [](int i, const char* v) {
        // The tuple the program sends for one value: its index, and whether the value read as an
        // integer is -1. An empty value becomes 0 through NULLIF and coalesce, and $$$$ is an
        // empty dollar-quoted string.
        return "(" + std::to_string(i) + ", coalesce(NULLIF('" + v + "',$$$$)::INTEGER,0) = -1)";
    };
    // "-1" appears although companies 1 and 9 hold no -1, so the read takes every entity's smtp
    // toggles, not just the chosen ones. All distinct boolean values go in one VALUES statement.
    // When that fails, the savepoint is rolled back and each value is tried alone to find the
    // refused one. Then comes a fresh savepoint for the integer values, the names, and the commit.
    EXPECT_EQ(statements,
              (std::vector<std::string>{
                  "begin read only",
                  "select * from lysglb.toggles where toggleid ilike '%smtp%' order by entity, toggleid",
                  "savepoint decode",
                  "values " + boolean(0, "") + ", " + boolean(1, "0") + ", " + boolean(2, "-1") + ", " + boolean(3, "yes"),
                  "rollback to savepoint decode",
                  "values " + boolean(0, ""),
                  "values " + boolean(0, "0"),
                  "values " + boolean(0, "-1"),
                  "values " + boolean(0, "yes"),
                  "rollback to savepoint decode",
                  "savepoint decode",
                  "values (0, NULLIF('0',$$$$)::INTEGER), (1, NULLIF('2',$$$$)::INTEGER)",
                  "select fdid,  description from lysglb.mpy",
                  "commit",
              }))
        << text;
    // The run leaves no table named smtp_stuff behind.
    EXPECT_EQ(adminQueryOne(kDatabase, "select count(*) from pg_class where relname = 'smtp_stuff'"), "0");
}

TEST_F(Cli, ProgressGoesToATerminalOnly)
{
    const auto seen = onTerminal(connection() << "-c" << "1");
    if (!seen)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    EXPECT_NE(seen->find("[status 0]"), std::string::npos) << *seen;
    // The progress line appears when a terminal is present.
    EXPECT_NE(seen->find("Checking 1 servers for 1 companies..."), std::string::npos) << *seen;
    EXPECT_NE(seen->find("Marlowe Printworks"), std::string::npos) << *seen;
    // Without a terminal, as every other case here: standard error stays empty.
    const Ran quiet = run(connection() << "-c" << "1");
    // The same run through a pipe succeeds with nothing on standard error.
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(Cli, ATestMessageGoesOnlyWhenConfirmedOnTheTerminal)
{
    const QStringList args = connection() << "-c" << "1" << "--send-test" << "admin@check.example";
    // The server's messages add up across the suite, so the count is taken before this run.
    const auto before = servers->messages("plain").size();
    const auto no = onTerminal(args, "n\n");
    if (!no)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    // Answering n gives status 2 and nothing sent.
    EXPECT_NE(no->find("Send 1 test message to admin@check.example? [y/N]"), std::string::npos) << *no;
    EXPECT_NE(no->find("smtp-settings-check: nothing was sent"), std::string::npos) << *no;
    EXPECT_NE(no->find("[status 2]"), std::string::npos) << *no;
    EXPECT_EQ(servers->messages("plain").size(), before);

    const std::string yes = onTerminal(args, "y\n").value_or("");
    EXPECT_NE(yes.find("accepted: 250 2.0.0 OK queued as "), std::string::npos) << yes;
    EXPECT_NE(yes.find("[status 0]"), std::string::npos) << yes;
    const auto messages = servers->messages("plain");
    ASSERT_EQ(messages.size(), before + 1);
    // The message is checked in its CRLF form. The To header carries the --send-test address, and
    // the subject carries the company's description.
    EXPECT_NE(messages.back().find("\r\nTo: admin@check.example\r\n"), std::string::npos) << messages.back();
    EXPECT_NE(messages.back().find("\r\nSubject: Test of the mail settings of Marlowe Printworks\r\n"),
              std::string::npos);
}

TEST_F(Cli, HelpAndVersionAndTheDocumentationAgree)
{
    const Ran help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // --help prints exactly helpText().
    EXPECT_EQ(help.out, mail::helpText());
    const Ran version = run({"--version"});
    EXPECT_EQ(version.out, "smtp-settings-check " SMTPTEST_VERSION "\n");
    // The command reference holds the help text whole; the manual has every option.
    const std::string reference = readFile(SMTPTEST_SOURCE_DIR "/docs/mail-check.md");
    EXPECT_NE(reference.find(help.out), std::string::npos) << "docs/mail-check.md's command reference differs from --help";
    const std::string man = readFile(SMTPTEST_SOURCE_DIR "/packaging/smtp-settings-check.1");
    // This matches help lines starting with two spaces, an optional "-X, " short form and then
    // --name. m[2] is the long name.
    const std::regex option("^  (-., )?--([a-z-]+)");
    for (const std::string& line : lines(help.out))
        if (std::smatch m; std::regex_search(line, m, option)) {
            std::string name = m[2];
            std::string escaped;
            // The manual page writes each hyphen as "\-".
            for (char c : name)
                escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find("\\-\\-" + escaped), std::string::npos) << "the manual lacks --" << name;
            if (m[1].matched) {
                // The letter after the "-" of the short form.
                const char s = std::string(m[1])[1];
                EXPECT_NE(man.find(std::string(".BR \\-") + s + " "), std::string::npos) << "the manual lacks -" << s;
            }
        }
}

}  // namespace

int main(int argc, char** argv)
{
    // A QCoreApplication exists for the whole run, before any test uses Qt.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Whether each company's mail passes SPF and DMARC at the receiver, through
// the tests' DNS server: marlowe.example publishes p=reject without the
// server's address; slow.example's records never come.
TEST_F(Cli, DeliveryFailuresCountAndADnsTimeOutIsTemporary)
{
    // Company 1's domain has no DMARC or SPF pass for the server, and company 6's domain never
    // answers.
    const Ran both = run(withDns() << "--json" << "--company" << "1,6");
    // Status 1, not 3: company 1's delivery failure is not temporary, and that outweighs company
    // 6's time-out.
    EXPECT_EQ(both.status, 1) << both.err;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(both.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << both.out;
    const QJsonArray companies = doc.object()["companies"].toArray();
    ASSERT_EQ(companies.size(), 2);
    const QJsonObject marlowe = companies[0].toObject(), slow = companies[1].toObject();
    // The session state and delivery_state are separate: the SMTP session passed, while delivery
    // is judged to fail.
    EXPECT_EQ(marlowe["state"].toString(), "OK");
    EXPECT_EQ(marlowe["delivery_state"].toString(), "Failed");
    EXPECT_EQ(marlowe["delivery_cause"].toString().toStdString(),
              "marlowe.example publishes DMARC p=reject and its SPF does not authorise 127.0.0.1, the address of the "
              "server 127.0.0.1: add ip4:127.0.0.1 to the SPF record, or sign with DKIM at the server");
    EXPECT_EQ(marlowe["spf"].toString(), "fail");
    EXPECT_EQ(marlowe["dmarc"].toString(), "p=reject");
    EXPECT_EQ(marlowe["dkim"].toString(), "not known");
    EXPECT_EQ(slow["delivery_state"].toString(), "Failed");
    EXPECT_TRUE(slow["delivery_cause"].toString().startsWith("could not be checked: the DNS lookup of TXT slow.example timed out"))
        << slow["delivery_cause"].toString().toStdString();

    // Only the time-out: a later run may pass.
    const Ran onlySlow = run(withDns() << "--company" << "6");
    EXPECT_EQ(onlySlow.status, 3) << onlySlow.out << onlySlow.err;
    EXPECT_NE(onlySlow.out.find("Failed: could not be checked"), std::string::npos) << onlySlow.out;
    // --no-dns leaves the delivery check out.
    const Ran noDns = run(connection() << "--json" << "--company" << "1");
    // The delivery check is out, so delivery_state is null and company 1 passes.
    EXPECT_EQ(noDns.status, 0) << noDns.err;
    EXPECT_NE(noDns.out.find("\"delivery_state\": null"), std::string::npos) << noDns.out;
    // A DNS server that is not an address is refused before anything runs.
    const Ran bad = run(connection() << "--dns-server" << "dns.example");
    // Status 2, before any connection is made.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("is not an IP address"), std::string::npos) << bad.err;
}
