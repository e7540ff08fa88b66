// The mail-server check on the real window against real SMTP servers on loopback.
#include "mail/check_dialog.h"
#include "mail_servers.h"
#include "ui_support.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace testing_support;

namespace {

const char* kPassword = "s3cret-Pw";
const char* kWrongPassword = "wrong-Pw9";

// One company per case, each against a server of its own kind.
struct Case {
    int entity;
    const char* name;
    const char* server;  // a server's name, "closed" or a host name
    bool useSsl;
    const char* sslType;  // nullptr: no toggle
    const char* tlsType;
    bool auth;
    const char* password;
    bool ok;
    const char* outcome;  // the start of the outcome
    const char* tls;      // the TLS version used
};

const Case kCases[] = {
    {1, "plain", "plain", false, "1", "0", false, "", true, "OK", ""},
    {2, "STARTTLS required, right password", "starttls", true, "1", "2", true, kPassword, true, "OK", "TLS 1.3"},
    {3, "STARTTLS required, wrong password", "starttls", true, "1", "2", true, kWrongPassword, false,
     "authentication refused: 535 5.7.8 Authentication credentials invalid", "TLS 1.3"},
    {4, "implicit TLS", "implicit", true, "1", "1", false, "", true, "OK", "TLS 1.3"},
    {5, "TLS 1.0 against 1.2 and later", "min12", true, "3", "1", false, "", false,
     "TLS 1.0 refused (the server offers TLS 1.2, TLS 1.3)", ""},
    {6, "TLS 1.0 against a TLS 1.0 server", "only10", true, "3", "1", false, "", true, "OK", "TLS 1.0"},
    // The handshake was made before the name was found wrong.
    {7, "certificate for another name", "other", true, "1", "1", false, "", false, "certificate name mismatch",
     "TLS 1.3"},
    {8, "untrusted certificate", "untrusted", true, "1", "1", false, "", false, "certificate not trusted", ""},
    {9, "closed port", "closed", false, "1", "0", false, "", false, "refused", ""},
    {10, "never greets", "silent", false, "1", "0", false, "", false, "no greeting within 2 s", ""},
    {11, "name not found", "nosuch.invalid", false, "1", "0", false, "", false, "name not found", ""},
    {12, "Explicit, no STARTTLS offered", "plain", true, "1", "3", false, "", true,
     "OK, without TLS (STARTTLS not offered)", ""},
    {13, "Require, no STARTTLS offered", "plain", true, "1", "2", false, "", false, "STARTTLS not offered", ""},
    {14, "SSL 3", "implicit", true, "2", "1", false, "", false,
     "SSL 3 is obsolete: this company cannot send to any current server (with a current version: OK)", "TLS 1.3"},
    {15, "same as 2", "starttls", true, "1", "2", true, kPassword, true, "OK", "TLS 1.3"},
    {16, "Use SSL off, TLS type ignored", "plain", false, "3", "2", false, "", true, "OK", ""},
    {17, "Explicit, STARTTLS offered", "starttls", true, "1", "3", false, "", true, "OK", "TLS 1.3"},
    {18, "current versions against a TLS 1.0 server", "only10", true, "1", "1", false, "", false,
     "TLS refused (the server offers only TLS 1.0, which current TLS libraries refuse by default)", ""},
};

const std::vector<std::string> kServers{
    R"({"name": "plain"})",
    R"({"name": "starttls", "mode": "starttls", "require": true, "auth": "alice:s3cret-Pw"})",
    R"({"name": "implicit", "mode": "implicit"})",
    R"({"name": "min12", "mode": "implicit", "tls": "min12"})",
    R"({"name": "only10", "mode": "implicit", "tls": "only10"})",
    R"({"name": "other", "mode": "implicit", "cert": "other"})",
    R"({"name": "untrusted", "mode": "implicit", "cert": "untrusted"})",
    R"({"name": "silent", "mode": "silent"})",
};

std::string q(std::string_view s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// What a run of the check left: its rows in the table's order, the texts of
// Copy and Save As, and how many distinct attempts it made.
struct CheckRunSeen {
    std::vector<mail::ResultRow> rows;  // in the table's order
    std::string clipboard, csv;
    std::size_t checks = 0;
    double seconds = 0;
};

class MailCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servers = new MailServers(kServers); }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }

    void SetUp() override
    {
        makeDatabase("mail_test", false);
        f->mailCheckCaFile = servers->caFile();
        f->mailCheckBounds.reply = std::chrono::milliseconds(2000);
    }

    void addCompanies(const std::vector<Case>& cases)
    {
        std::string sql = "insert into lysglb.toggles (entity, toggleid, togglevalue) values ";
        std::string names = "insert into lysglb.mpy (fdid, description) values ";
        bool first = true;
        for (const Case& c : cases) {
            const std::string server = c.server;
            std::string host = "127.0.0.1", port;
            if (server == "closed")
                port = std::to_string(MailServers::closedPort());
            else if (server.find('.') != std::string::npos)
                host = server, port = "25";
            else
                port = std::to_string(servers->port(server));
            auto add = [&](const char* id, const std::string& value) {
                sql += (first ? "" : ", ") + ("(" + std::to_string(c.entity) + ", '" + id + "', " + q(value) + ")");
                first = false;
            };
            add("SMTP_HOST", host);
            add("SMTP_PORT", port);
            add("SMTP_USESSL", c.useSsl ? "-1" : "0");
            if (c.sslType)
                add("SMTP_SSLTYPE", c.sslType);
            if (c.tlsType)
                add("SMTP_TLSType", c.tlsType);
            add("SMTP_SMTPAUTH", c.auth ? "-1" : "0");
            add("SMTP_USERNAME", "alice");
            add("SMTP_PASSWORD", c.password);
            names += std::string(&c == &cases.front() ? "" : ", ") + "(" + std::to_string(c.entity) + ", " + q(c.name)
                     + ")";
        }
        adminExec("mail_test", sql + ";" + names);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        f->CheckAll1->trigger();
    }

    // Runs the check of the ticked companies to its end (or until `during`
    // returns true, e.g. after a Cancel).
    CheckRunSeen check(const std::function<void(mail::CheckDialog&)>& during = {})
    {
        CheckRunSeen run;
        f->runMailCheck = [&](mail::CheckDialog& d) {
            QElapsedTimer clock;
            clock.start();
            d.start();
            if (during)
                during(d);
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 60000));
            run.seconds = clock.elapsed() / 1000.0;
            QTest::qWait(1);  // the table re-sorts on the next pass of the loop
            const auto* model = d.CheckTable->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                const auto entity = model->index(r, 0).data().toString().toInt();
                for (const auto& row : d.rows())
                    if (row.entity == entity)
                        run.rows.push_back(row);
            }
            EXPECT_EQ(model->index(0, 3).data().toString().toStdString(), run.rows.front().outcome);
            d.CopyButton->click();
            run.clipboard = QGuiApplication::clipboard()->text().toStdString();
            QTemporaryDir dir;
            const QString path = dir.filePath("check.csv");
            d.chooseCsvFile = [&] { return path; };
            d.SaveAsButton->click();
            run.csv = readFile(path.toStdString());
            run.checks = d.checkCount();
            EXPECT_EQ(d.CheckProgress->value(), d.CheckProgress->maximum());
        };
        f->CheckMailServers1->trigger();
        return run;
    }

    static MailServers* servers;
    FormUnderTest f{"mail_test"};
};

MailServers* MailCheck::servers = nullptr;

TEST_F(MailCheck, EveryCaseGivesItsOutcomeOnceFailedFirstWithoutAPasswordAnywhere)
{
    addCompanies({std::begin(kCases), std::end(kCases)});
    const CheckRunSeen run = check();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    ASSERT_EQ(run.rows.size(), std::size(kCases));

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto row = std::find_if(run.rows.begin(), run.rows.end(),
                                      [&](const mail::ResultRow& r) { return r.entity == c.entity; });
        ASSERT_NE(row, run.rows.end());
        EXPECT_EQ(row->ok, c.ok) << row->outcome;
        EXPECT_EQ(row->outcome.substr(0, std::strlen(c.outcome)), c.outcome) << row->outcome;
        EXPECT_EQ(row->tls, c.tls) << row->outcome;
        if (!row->tls.empty())
            EXPECT_FALSE(row->cipher.empty());
        EXPECT_EQ(row->description, c.name);
    }
    // Failed rows first.
    const auto firstOk = std::find_if(run.rows.begin(), run.rows.end(), [](auto& r) { return r.ok; });
    EXPECT_TRUE(std::all_of(firstOk, run.rows.end(), [](auto& r) { return r.ok; }));

    // The server that never greets was given up at the reply bound.
    const auto silent = std::find_if(run.rows.begin(), run.rows.end(), [](auto& r) { return r.entity == 10; });
    EXPECT_GE(silent->seconds, 1.9);
    EXPECT_LT(silent->seconds, 4.0);
    EXPECT_LT(run.seconds, 8.0);

    // 2 and 15 share their settings: one attempt for both, and one connection
    // for each password (and one for 17) against that server.
    EXPECT_EQ(run.checks, std::size(kCases) - 2 - 1);  // 15 with 2; 16 with 1 (the same plain attempt)
    const auto st = servers->commands("starttls");
    EXPECT_EQ(std::count_if(st.begin(), st.end(), [](auto& l) { return l.ends_with("(connect)"); }), 3);

    // What a successful check says: greeting, EHLO, TLS, AUTH, NOOP, QUIT on one connection.
    // (The connection that authenticated is the one whose AUTH had a NOOP after it.)
    std::map<std::string, std::vector<std::string>> stByConnection;
    for (const auto& l : st)
        stByConnection[l.substr(0, l.find(' '))].push_back(l.substr(l.find(' ') + 1));
    std::vector<std::string> rightPassword;
    for (const auto& [conn, commands] : stByConnection)
        if (std::any_of(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("AUTH"); })
            && std::find(commands.begin(), commands.end(), "NOOP") != commands.end())
            rightPassword = commands;
    const std::vector<std::string> expected{"(connect)", "EHLO", "STARTTLS", "EHLO", "AUTH", "NOOP", "QUIT"};
    ASSERT_EQ(rightPassword.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rightPassword[i].substr(0, expected[i].size()), expected[i]);
    // The refused password's connection went no further than its AUTH.
    EXPECT_EQ(std::count_if(stByConnection.begin(), stByConnection.end(),
                            [](auto& c) { return c.second.back().starts_with("AUTH"); }),
              1);

    // Every connection that got its NOOP was closed with QUIT over the same
    // connection; implicit TLS (4, and 14's probe with a current version) made one.
    for (const char* name : {"plain", "starttls", "implicit", "min12", "only10"}) {
        std::map<std::string, std::vector<std::string>> byConnection;
        for (const auto& l : servers->commands(name))
            byConnection[l.substr(0, l.find(' '))].push_back(l.substr(l.find(' ') + 1));
        for (const auto& [conn, commands] : byConnection)
            if (std::find(commands.begin(), commands.end(), "NOOP") != commands.end())
                EXPECT_EQ(commands.back(), "QUIT") << name << " connection " << conn;
    }
    std::vector<std::string> implicit;
    for (const auto& l : servers->commands("implicit"))
        implicit.push_back(l.substr(l.find(' ') + 1, 4));
    EXPECT_EQ(implicit, (std::vector<std::string>{"(con", "EHLO", "NOOP", "QUIT"}));

    // No mail: no server saw MAIL, RCPT or DATA.
    for (const char* name : {"plain", "starttls", "implicit", "min12", "only10", "other", "untrusted", "silent"})
        for (const auto& l : servers->commands(name)) {
            const std::string command = l.substr(l.find(' ') + 1);
            EXPECT_FALSE(command.starts_with("MAIL") || command.starts_with("RCPT") || command.starts_with("DATA"))
                << name << ": " << l;
        }

    // Every company's outcome is one line in the log.
    const auto logged = f.logged();
    for (const Case& c : kCases)
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                [&](const std::string& l) {
                                    return l.starts_with("Mail server check, company " + std::to_string(c.entity)
                                                         + " (");
                                }),
                  1)
            << c.name;

    // The table, the clipboard and the file hold every row; no password anywhere.
    EXPECT_EQ(std::count(run.clipboard.begin(), run.clipboard.end(), '\n'), std::ssize(kCases) + 1);
    EXPECT_TRUE(run.clipboard.starts_with("Company\tDescription\tServer\tOutcome\tTLS\tCipher\tTime\n"));
    EXPECT_NE(run.csv.find("\"STARTTLS required, wrong password\",127.0.0.1:" + std::to_string(servers->port("starttls"))
                           + ",authentication refused: 535 5.7.8 Authentication credentials invalid,TLS 1.3,"),
              std::string::npos)
        << run.csv;
    // (The load's own statements, logged before, carry the passwords as the grid does.)
    std::string everything = run.clipboard + run.csv;
    for (const auto& l : f.logged())
        if (l.starts_with("Mail server check"))
            everything += l + "\n";
    for (const auto& r : run.rows)
        everything += r.outcome + r.description + r.server + "\n";
    for (const char* secret : {kPassword, kWrongPassword, "AGFsaWNlAHMzY3JldC1Qdw==", "czNjcmV0LVB3"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(MailCheck, SixteenAtOnceTheWindowKeepsRespondingAndCancelEndsEveryAttemptWithinASecond)
{
    // Twenty distinct attempts against the server that never greets, at the
    // full bounds: only Cancel ends them early.
    f->mailCheckBounds = mail::Bounds{};
    static std::vector<std::string> passwords;
    std::vector<Case> cases;
    for (int e = 21; e <= 40; ++e) {
        passwords.push_back("pw-" + std::to_string(e) + "-distinct");
        cases.push_back({e, "silent", "silent", false, "1", "0", true, passwords.back().c_str(), false, "cancelled", ""});
    }
    addCompanies(cases);
    auto connects = [] {
        const auto all = servers->commands("silent");
        return std::count_if(all.begin(), all.end(), [](auto& l) { return l.ends_with("(connect)"); });
    };
    const auto before = connects();
    double cancelledAfter = 0;
    qint64 longestGap = 0;
    const CheckRunSeen run = check([&](mail::CheckDialog& d) {
        // The event loop runs on while the attempts wait.
        QElapsedTimer tick;
        tick.start();
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, tick.restart()); });
        beat.start(10);
        QTest::qWait(700);
        beat.stop();
        EXPECT_FALSE(d.finished());
        EXPECT_EQ(connects() - before, 16);
        QElapsedTimer clock;
        clock.start();
        d.CancelButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 1000));
        cancelledAfter = clock.elapsed() / 1000.0;
        EXPECT_FALSE(d.CancelButton->isEnabled());
        EXPECT_TRUE(d.CloseButton->isEnabled());
    });
    EXPECT_LT(longestGap, 300);  // a blocking wait would hold it for the whole 700 ms
    EXPECT_LT(cancelledAfter, 1.0);
    ASSERT_EQ(run.rows.size(), 20u);
    for (const auto& r : run.rows)
        EXPECT_EQ(r.outcome, "cancelled");
    // Nothing was left running: no more connections came.
    QTest::qWait(300);
    EXPECT_EQ(connects() - before, 16);
}

TEST_F(MailCheck, CheckServerTriesTheEditorsBeforeTheyAreApplied)
{
    addCompanies({kCases[0]});
    // The editors now say: implicit TLS on the TLS server, not what company 1 holds.
    f->LabeledEdit4->setText(QString::number(servers->port("implicit")));
    f->SSLCheck->setChecked(true);
    f->SSLCombo->setCurrentIndex(1);
    f->TLSCombo->setCurrentIndex(1);
    std::vector<mail::ResultRow> rows;
    f->runMailCheck = [&](mail::CheckDialog& d) {
        d.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 20000));
        rows = d.rows();
    };
    const auto statements = f.statements().size();
    f->cxButton7->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "OK");
    EXPECT_EQ(rows[0].tls, "TLS 1.3");
    EXPECT_EQ(rows[0].entity, 1);
    EXPECT_EQ(rows[0].server, "127.0.0.1:" + std::to_string(servers->port("implicit")));
    // Nothing was applied or written.
    EXPECT_EQ(f.statements().size(), statements);
    EXPECT_EQ(adminQueryOne("mail_test", "select smtp_port from smtp_stuff where _entity = 1"),
              std::to_string(servers->port("plain")));
}

}  // namespace
