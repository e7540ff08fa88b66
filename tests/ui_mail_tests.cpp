// The mail-server check on the real window against real SMTP servers on loopback.
#include "db/text_encoding.h"
#include "editing/preview_dialog.h"
#include "mail/check_dialog.h"
#include "mail/dialogue_view.h"
#include "mail_servers.h"
#include "ui_support.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTreeView>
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
    // Servers whose words must not mislead or reach a screen raw.
    {19, "NOOP refused", "noop550", false, "1", "0", false, "", false,
     "NOOP refused: 550 5.7.1 \x1b]0;owned\x07\x1b[2J refused \xff\xfe", ""},
    {20, "greeting refused", "greet554", false, "1", "0", false, "", false,
     "refused at the greeting: 554 5.3.2 \x1b[31mno service\x1b[0m", ""},
    // (curl's own bound of 300 KB may come first)
    {21, "floods its EHLO reply", "flood", false, "1", "0", false, "", false, "reply too long to EHLO (more than ",
     ""},
    {22, "greeting of 100,000 characters", "longline", false, "1", "0", false, "", false,
     "reply too long at the greeting (a line of more than 1000 characters)", ""},
    {23, "EHLO and HELO refused", "ehlo550", false, "1", "0", false, "", false,
     "EHLO and HELO refused: 550 5.7.1 no HELO", ""},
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
    // Taken as Latin-1: \u00ff\u00fe are the bytes 0xff 0xfe, no UTF-8.
    R"({"name": "noop550", "replies": {"NOOP": "550 5.7.1 \u001b]0;owned\u0007\u001b[2J refused \u00ff\u00fe"}})",
    R"({"name": "greet554", "greeting": "554 5.3.2 \u001b[31mno service\u001b[0m"})",
    R"({"name": "flood", "flood": "EHLO"})",
    R"({"name": "longline", "long_greeting": 100000})",
    R"({"name": "ehlo550", "replies": {"EHLO": "550 5.7.1 no EHLO", "HELO": "550 5.7.1 no HELO"}})",
};

// What a terminal, a screen or a spreadsheet could act on: control
// characters (but `allowed`), reordering marks, invalid UTF-8.
::testing::AssertionResult visibleOnly(const std::string& text, std::string_view allowed = "\n")
{
    if (!db::isUtf8(text))
        return ::testing::AssertionFailure() << "invalid UTF-8 in: " << text.substr(0, 300);
    const QString t = QString::fromStdString(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        const bool control = (c < 0x20 && allowed.find(char(c)) == std::string_view::npos) || (c >= 0x7f && c < 0xa0);
        const bool reorders = (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e
                              || c == 0x200f || c == 0x2028 || c == 0x2029 || c == 0x061c;
        if (control || reorders)
            return ::testing::AssertionFailure() << "character U+" << std::hex << int(c) << " at " << std::dec << i
                                                 << " in: " << text.substr(0, 300);
    }
    return ::testing::AssertionSuccess();
}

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
    std::vector<std::string> dialogues;  // each company's conversation, as its view shows it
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
            EXPECT_EQ(model->index(0, 3).data().toString().toStdString(), mail::reportCells(run.rows.front())[3]);
            d.CopyButton->click();
            run.clipboard = QGuiApplication::clipboard()->text().toStdString();
            QTemporaryDir dir;
            const QString path = dir.filePath("check.csv");
            d.chooseCsvFile = [&] { return path; };
            d.SaveAsButton->click();
            run.csv = readFile(path.toStdString());
            run.checks = d.checkCount();
            for (std::size_t i = 0; i < d.rows().size(); ++i)
                run.dialogues.push_back(d.dialogue(i));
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

    // A refused NOOP was followed by curl's QUIT: the outcome named the NOOP.
    std::vector<std::string> noop550;
    for (const auto& l : servers->commands("noop550"))
        noop550.push_back(l.substr(l.find(' ') + 1, l.find(' ', l.find(' ') + 1) - l.find(' ') - 1));
    EXPECT_EQ(noop550, (std::vector<std::string>{"(connect)", "EHLO", "NOOP", "QUIT"}));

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
    for (const auto& d : run.dialogues)
        everything += d;
    // The conversation of a successful check, to its closing QUIT.
    const auto second = std::find_if(run.rows.begin(), run.rows.end(), [](auto& r) { return r.entity == 2; });
    const std::string& conversation = run.dialogues.at(1);  // the companies in entity order
    EXPECT_EQ(second->outcome, "OK");
    EXPECT_NE(conversation.find("TLS: TLS 1.3, TLS_"), std::string::npos) << conversation;
    for (const char* step : {"S: 220 ", "C: EHLO\n", "C: STARTTLS\nS: 220 ", "C: AUTH\n", "S: 235 ", "C: NOOP\nS: 250 ",
                             "C: QUIT\nS: 221 "})
        EXPECT_NE(conversation.find(step), std::string::npos) << step << " in " << conversation;
    for (const char* secret : {kPassword, kWrongPassword, "AGFsaWNlAHMzY3JldC1Qdw==", "czNjcmV0LVB3"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(MailCheck, WhatAServerSaysReachesTheTableTheDialogueTheLogTheClipboardAndTheCsvOnlyAsVisibleText)
{
    addCompanies({std::begin(kCases) + 18, std::end(kCases)});
    std::vector<std::string> shown;      // the table's cells and tooltips
    std::map<int, std::string> dialogue;  // by company, as the view shows it
    bool stillOpen = false;
    const CheckRunSeen run = check([&](mail::CheckDialog& d) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
        QTest::qWait(1);
        const auto* model = d.CheckTable->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    shown.push_back(model->index(r, c).data(role).toString().toStdString());
        // A double-click on a row, or Enter, shows its conversation.
        d.runDialogue = [&](mail::DialogueView& view) {
            const std::string text = view.DialogueText->toPlainText().toStdString();
            const int entity = std::stoi(text.substr(std::string("Company ").size()));
            dialogue[entity] = text;
        };
        d.show();
        for (int r = 0; r < model->rowCount(); r += 2) {
            const QPoint at = d.CheckTable->visualRect(model->index(r, 1)).center();
            QTest::mousePress(d.CheckTable->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(d.CheckTable->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(d.CheckTable->viewport(), Qt::LeftButton, {}, at);
        }
        for (int r = 1; r < model->rowCount(); r += 2) {
            d.CheckTable->setFocus();
            d.CheckTable->setCurrentIndex(model->index(r, 1));
            QTest::keyClick(d.CheckTable, Qt::Key_Return);
        }
        stillOpen = d.isVisible();  // Enter showed a conversation; it did not close the window
        d.hide();
    });
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(run.rows.size(), 5u);
    ASSERT_EQ(dialogue.size(), 5u);

    for (const auto& cell : shown)
        EXPECT_TRUE(visibleOnly(cell, ""));
    for (const auto& [entity, text] : dialogue)
        EXPECT_TRUE(visibleOnly(text)) << entity;
    EXPECT_TRUE(visibleOnly(run.clipboard, "\t\n"));
    EXPECT_TRUE(visibleOnly(run.csv, "\r\n"));
    for (const auto& l : f.logged())
        if (l.starts_with("Mail server check"))
            EXPECT_TRUE(visibleOnly(l, ""));
    for (const std::string& text : {run.clipboard, run.csv, dialogue[19], shown[6]})
        EXPECT_NE(text.find("NOOP refused: 550 5.7.1 \\x1b]0;owned\\x07\\x1b[2J refused \xef\xbf\xbd\xef\xbf\xbd"),
                  std::string::npos)
            << text;
    EXPECT_NE(run.clipboard.find("refused at the greeting: 554 5.3.2 \\x1b[31mno service\\x1b[0m"), std::string::npos);

    // The conversation in order, the refusal and the QUIT after it.
    EXPECT_NE(dialogue[19].find("S: 220 mail.test test server\nC: EHLO\nS: 250-mail.test\n"), std::string::npos)
        << dialogue[19];
    EXPECT_NE(dialogue[19].find("C: NOOP\nS: 550 5.7.1 \\x1b]0;owned\\x07\\x1b[2J refused \xef\xbf\xbd\xef\xbf\xbd\n"
                                "C: QUIT\nS: 221 Bye\n"),
              std::string::npos)
        << dialogue[19];
    EXPECT_NE(dialogue[23].find("C: EHLO\nS: 550 5.7.1 no EHLO\nC: HELO\nS: 550 5.7.1 no HELO\n"), std::string::npos);

    // What a check keeps of a flood: at most its last 200 lines, and it did not wait for the end.
    const std::string& flood = dialogue[21];
    EXPECT_LE(std::count(flood.begin(), flood.end(), '\n'), 4 + 1 + 200) << flood.substr(0, 500);
    const auto floodRow = std::find_if(run.rows.begin(), run.rows.end(), [](auto& r) { return r.entity == 21; });
    EXPECT_LT(floodRow->seconds, 1.5);
    // A line of 100,000 characters is kept cut.
    const std::string& longLine = dialogue[22];
    EXPECT_NE(longLine.find("S: 220 " + std::string(996, 'x') + " ... (cut: more than 1000 characters)\n"),
              std::string::npos);
    EXPECT_LT(longLine.size(), 2000u);
}

TEST_F(MailCheck, AnErrorBoxShowsAStoredValueAsVisibleText)
{
    adminExec("mail_test", "insert into lysglb.toggles (entity, toggleid, togglevalue) values (1, 'SMTP_HOST', 'h'), "
                           "(2, 'SMTP_SSLTYPE', '\x1b]0;owned\x07\xe2\x80\xae')");
    f.load();
    f.boxes.clear();
    f.focusRow(f.rowOfEntity(2));
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, "'\\x1b]0;owned\\x07\\u202e' is not a valid integer value.");
}

TEST_F(MailCheck, TickFailedCompaniesTicksExactlyTheFailedOnesInOneStatementAndKeepsTheFocus)
{
    // 1 and 16 pass, 9 and 13 fail, 11 would fail but is not ticked.
    addCompanies({kCases[0], kCases[8], kCases[10], kCases[12], kCases[15]});
    auto* m = f->v_query->model();
    m->setData(m->index(f.rowOfEntity(11), 0), Qt::Unchecked, Qt::CheckStateRole);
    f.focusRow(f.rowOfEntity(16));
    // Find shows the focused company alone: the failed ones are hidden until ticked.
    f->edtFind->setText(m->index(f.rowOfEntity(16), 2).data().toString());
    ASSERT_EQ(m->rowCount(), 1);
    std::size_t statementsBefore = 0;
    bool enabledWhileRunning = true, closed = false;
    std::vector<std::int32_t> failed;
    f->runMailCheck = [&](mail::CheckDialog& d) {
        EXPECT_FALSE(d.TickFailedButton->isHidden());
        d.start();
        enabledWhileRunning = d.TickFailedButton->isEnabled();
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
        failed = d.failedEntities();
        EXPECT_TRUE(d.TickFailedButton->isEnabled());
        QObject::connect(&d, &QDialog::accepted, [&] { closed = true; });
        // A refused statement: the error box, and the window stays with its outcomes.
        adminExec("mail_test", "alter table smtp_stuff rename to smtp_stuff_away");
        d.TickFailedButton->click();
        adminExec("mail_test", "alter table smtp_stuff_away rename to smtp_stuff");
        EXPECT_FALSE(closed);
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_NE(f.boxes[0].text.find("smtp_stuff"), std::string::npos) << f.boxes[0].text;
        f.boxes.clear();
        statementsBefore = f.statements().size();
        d.TickFailedButton->click();
    };
    f->CheckMailServers1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_FALSE(enabledWhileRunning);
    EXPECT_TRUE(closed);
    EXPECT_EQ(failed, (std::vector<std::int32_t>{9, 13}));
    const auto statements = f.statements();
    ASSERT_EQ(statements.size(), statementsBefore + 1);
    EXPECT_EQ(statements.back(), "update smtp_stuff set _update = (_entity in (9, 13));");
    EXPECT_EQ(adminQueryOne("mail_test", "select string_agg(_entity::text, ',' order by _entity) from smtp_stuff "
                                         "where _update"),
              "9,13");
    // The grid shows them, and the company focused before stays focused.
    EXPECT_EQ(f->edtFind->text(), "");
    for (int e : {1, 9, 11, 13, 16})
        EXPECT_EQ(m->index(f.rowOfEntity(e), 0).data(Qt::CheckStateRole).toInt(),
                  e == 9 || e == 13 ? Qt::Checked : Qt::Unchecked)
            << e;
    EXPECT_EQ(f->session.focus.entity(), 16);
    EXPECT_EQ(f->v_query->currentIndex().row(), f.rowOfEntity(16));

    // A check of the editors' settings has no companies to tick.
    bool offered = true;
    f->runMailCheck = [&](mail::CheckDialog& d) { offered = !d.TickFailedButton->isHidden(); };
    f->cxButton7->click();
    EXPECT_FALSE(offered);
}

TEST_F(MailCheck, ThePreviewChecksTheNewSettingsAndWriteAsksWhenTheyFail)
{
    addCompanies({kCases[0], kCases[1], kCases[2]});
    // 1 moves to the server that refuses NOOP, 3 gets its right password, 2
    // changes its subject only: two companies to check, one fails.
    adminExec("mail_test", "update smtp_stuff set smtp_port = '" + std::to_string(servers->port("noop550"))
                               + "' where _entity = 1; update smtp_stuff set smtp_password = " + q(kPassword)
                               + " where _entity = 3; update smtp_stuff set smtp_subject = 'new' where _entity = 2");
    f->session.ZQuery2.refresh();
    auto storedPort = [] {
        return adminQueryOne("mail_test", "select togglevalue from lysglb.toggles where entity = 1 and toggleid = "
                                          "'SMTP_PORT'");
    };
    const std::string before = storedPort();
    std::vector<std::string> questions;
    bool answer = false;
    f->confirmWriteAnyway = [&](const QString& question) {
        questions.push_back(question.toStdString());
        return answer;
    };
    std::size_t checked = 0;
    bool tickOffered = true;
    f->runMailCheck = [&](mail::CheckDialog& d) {
        checked = d.rows().size();
        tickOffered = !d.TickFailedButton->isHidden();
        d.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
    };
    std::string title1, title2, title3, status;
    f.onPreview = [&](editing::PreviewDialog& p) {
        EXPECT_FALSE(p.checkButton->isHidden());
        EXPECT_TRUE(p.checkButton->isEnabled());
        p.checkButton->click();
        const auto* model = p.changes->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const std::string t = model->index(r, 0).data().toString().toStdString();
            (t.starts_with("1 ") ? title1 : t.starts_with("2 ") ? title2 : title3) = t;
        }
        status = p.status->text().toStdString();
        p.writeButton->click();
        return p.result() == QDialog::Accepted;
    };
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(checked, 2u);
    EXPECT_FALSE(tickOffered);
    EXPECT_NE(title1.find("new settings: NOOP refused: 550 5.7.1 \\x1b]0;owned\\x07"), std::string::npos) << title1;
    EXPECT_TRUE(visibleOnly(title1, ""));
    EXPECT_EQ(title2.find("new settings"), std::string::npos) << title2;
    EXPECT_NE(title3.find("new settings: OK"), std::string::npos) << title3;
    EXPECT_EQ(status, "New settings checked for 2 companies: 1 failed, 1 OK.");
    // No: nothing written.
    EXPECT_EQ(questions, (std::vector<std::string>{"1 company's new settings fail the check. Write anyway?"}));
    EXPECT_EQ(storedPort(), before);

    // Yes: written.
    answer = true;
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(storedPort(), std::to_string(servers->port("noop550")));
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
