// The mail-server check on the real window against real SMTP servers on loopback.
#include "db/text_encoding.h"
#include "app/preview_dialog.h"
#include "activity/save_file.h"
#include "app/check_dialog.h"
#include "mail/run_state.h"
#include "app/dialogue_view.h"
#include "mail_servers.h"
#include "ui_support.h"

#include <QAction>
#include <QByteArray>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

using namespace testing_support;
using mail::State;

namespace {

const char* kPassword = "s3cret-Pw";
const char* kWrongPassword = "wrong-Pw9";
const char* kOtherLine = "\r\nRCPT TO:<victim@evil.test>";  // what a From with a line break would smuggle in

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
    State state;
    const char* outcome;  // the start of the outcome
    const char* tls;      // the TLS version used
    const char* from = "one@example.test";  // nullptr: no toggle
    const char* user = "alice";
    const char* host = nullptr;  // a name pinned to the server's port on 127.0.0.1
};

// What a TLS 1.0 attempt hears of a server of current versions: the versions
// this side can speak too.
const char* tls10Refused()
{
    static const std::string text = std::string("TLS 1.0 refused (the server offers ")
                                    + (currentTls() == std::string("TLS 1.3") ? "TLS 1.2, TLS 1.3" : "TLS 1.2") + ")";
    return text.c_str();
}

const Case kCases[] = {
    {1, "plain", "plain", false, "1", "0", false, "", State::Ok, "OK", ""},
    {2, "STARTTLS required, right password", "starttls", true, "1", "2", true, kPassword, State::Ok, "OK", currentTls()},
    {3, "STARTTLS required, wrong password", "starttls", true, "1", "2", true, kWrongPassword, State::Failed,
     "authentication refused: the server does not take this user name and password: check both; a changed or expired "
     "password is the usual cause (535 5.7.8 Authentication credentials invalid)",
     currentTls()},
    {4, "implicit TLS", "implicit", true, "1", "1", false, "", State::Ok, "OK", currentTls()},
    {5, "TLS 1.0 against 1.2 and later", "min12", true, "3", "1", false, "", State::Failed, tls10Refused(), ""},
    {6, "TLS 1.0 against a TLS 1.0 server", "only10", true, "3", "1", false, "", State::Ok, "OK", "TLS 1.0"},
    // The handshake was made before the name was found wrong (curl with
    // Schannel has let its session go by then: no version on Windows).
    {7, "certificate for another name", "other", true, "1", "1", false, "", State::Failed,
     "certificate name mismatch: the certificate is for mail.other.example, not smtp.example",
#ifdef _WIN32
     "",
#else
     currentTls(),
#endif
     "one@example.test", "alice", "smtp.example"},
    {8, "untrusted certificate", "untrusted", true, "1", "1", false, "", State::Failed,
     "certificate not trusted: signed by an authority this computer does not trust", ""},
    {9, "closed port", "closed", false, "1", "0", false, "", State::Failed, "refused", ""},
    {10, "never greets", "silent", false, "1", "0", false, "", State::Failed, "no greeting within 2 s", ""},
    {11, "name not found", "nosuch.invalid", false, "1", "0", false, "", State::Failed, "name not found", ""},
    {12, "Explicit, no STARTTLS offered", "plain", true, "1", "3", false, "", State::Ok,
     "OK, without TLS (STARTTLS not offered)", ""},
    {13, "Require, no STARTTLS offered", "plain", true, "1", "2", false, "", State::Failed, "STARTTLS not offered", ""},
    {14, "SSL 3", "implicit", true, "2", "1", false, "", State::Failed,
     "SSL 3 is obsolete: this company cannot send to any current server (with a current version: OK)", currentTls()},
    {15, "same as 2", "starttls", true, "1", "2", true, kPassword, State::Ok, "OK", currentTls()},
    {16, "Use SSL off, TLS type ignored", "plain", false, "3", "2", false, "", State::Ok, "OK", ""},
    {17, "Explicit, STARTTLS offered", "starttls", true, "1", "3", false, "", State::Ok, "OK", currentTls()},
#ifdef _WIN32  // Schannel takes TLS 1.0 where Windows allows it, as wine's does
    {18, "current versions against a TLS 1.0 server", "only10", true, "1", "1", false, "", State::Ok, "OK", "TLS 1.0"},
#else
    {18, "current versions against a TLS 1.0 server", "only10", true, "1", "1", false, "", State::Failed,
     "TLS refused (the server offers only TLS 1.0, which current TLS libraries refuse by default)", ""},
#endif
    // Servers whose words must not mislead or reach a screen raw (19 has no
    // sender to try: it says NOOP, as a check without one always did).
    {19, "NOOP refused", "noop550", false, "1", "0", false, "", State::Failed,
     "NOOP refused: 550 5.7.1 \x1b]0;owned\x07\x1b[2J refused \xff\xfe", "", nullptr},
    {20, "greeting refused", "greet554", false, "1", "0", false, "", State::Failed,
     "refused at the greeting: 554 5.3.2 \x1b[31mno service\x1b[0m", ""},
    // (curl's own bound of 300 KB may come first)
    {21, "floods its EHLO reply", "flood", false, "1", "0", false, "", State::Failed,
     "reply too long to EHLO (more than ", ""},
    {22, "greeting of 100,000 characters", "longline", false, "1", "0", false, "", State::Failed,
     "reply too long at the greeting (a line of more than 1000 characters)", ""},
    {23, "EHLO and HELO refused", "ehlo550", false, "1", "0", false, "", State::Failed,
     "EHLO and HELO refused: 550 5.7.1 no HELO", ""},
    // Certificates watched.
    {24, "certificate expiring in 5 days", "soon", true, "1", "1", false, "", State::Warning,
     "OK; the certificate expires in 5 days (", currentTls()},
    {25, "expired certificate", "expired", true, "1", "1", false, "", State::Failed,
     "certificate not trusted: expired 3 days ago", ""},
    {26, "self-signed certificate", "selfsigned", true, "1", "1", false, "", State::Failed,
     "certificate not trusted: self-signed", ""},
    // A password never travels in clear, though this server would take it.
    {27, "TLS None with a password", "clearauth", true, "1", "0", true, kPassword, State::Warning,
     "not tried: the password would travel unencrypted (the server offers no STARTTLS)", ""},
    {28, "Explicit with a password, no STARTTLS", "clearauth", true, "1", "3", true, kPassword, State::Warning,
     "not tried: the password would travel unencrypted (the server offers no STARTTLS)", ""},
    // The envelope: what a login alone does not show.
    {29, "sender not the mailbox's own", "m365", true, "1", "2", true, kPassword, State::Failed,
     "sender refused: the mailbox that logged in may not send as this From address: give the mailbox the \"Send As\" "
     "permission for the address, or make the From address the mailbox's own (550 5.7.60 SMTP; Client does not have "
     "permissions to send as this sender)",
     currentTls(), "bob@example.test", "alice@example.test"},
    {30, "relay refused", "m365", true, "1", "2", true, kPassword, State::Failed,
     "recipient refused: the server refuses to relay: ", currentTls(), "carol@other.test", "carol@other.test"},
    {31, "basic authentication off", "m365", true, "1", "2", true, kPassword, State::Failed,
     "authentication refused: Microsoft 365 has basic authentication turned off for this mailbox or tenant: turn on "
     "authenticated SMTP for the mailbox, or send through a relay (535 5.7.139 Authentication unsuccessful, basic "
     "authentication is disabled.",
     currentTls(), "basic@example.test", "basic@example.test"},
    {32, "SMTP AUTH off for the tenant", "m365", true, "1", "2", true, kPassword, State::Failed,
     "authentication refused: Microsoft 365 has authenticated SMTP turned off for the whole tenant", currentTls(),
     "tenant@example.test", "tenant@example.test"},
    {33, "security defaults", "m365", true, "1", "2", true, kPassword, State::Failed,
     "authentication refused: Microsoft 365's security defaults block password logins", currentTls(),
     "defaults@example.test", "defaults@example.test"},
    {34, "no From", "plain", false, "1", "0", false, "", State::Warning, "OK; no From address: the sender was not tried",
     "", nullptr},
    {35, "From with a line break", "plain", false, "1", "0", false, "", State::Failed,
     "not tried: the From Address holds a line break (CR at character 21)", "", "mallory@example.test\r\nRCPT TO:<x>"},
    {36, "From no address", "plain", false, "1", "0", false, "", State::Warning,
     "OK; the From Address is not an address: the sender was not tried", "", "Marlowe Printworks"},
    {37, "Microsoft 365 with a password", "m365", true, "1", "2", true, kPassword, State::Warning,
     "OK; a password login to Microsoft 365, whose basic authentication is off by default from the end of December "
     "2026: move this company to a relay before then",
     currentTls(), "print@example.test", "print@example.test", "smtp.office365.com"},
};

const std::vector<std::string> kServers{
    R"({"name": "plain"})",
    R"({"name": "starttls", "mode": "starttls", "require": true, "auth": "alice:s3cret-Pw"})",
    R"({"name": "implicit", "mode": "implicit"})",
    R"({"name": "min12", "mode": "implicit", "tls": "min12"})",
    R"({"name": "only10", "mode": "implicit", "tls": "only10"})",
    R"({"name": "other", "mode": "implicit", "cert": "other"})",
    R"({"name": "untrusted", "mode": "implicit", "cert": "untrusted"})",
    R"({"name": "soon", "mode": "implicit", "cert": "soon"})",
    R"({"name": "expired", "mode": "implicit", "cert": "expired"})",
    R"({"name": "selfsigned", "mode": "implicit", "cert": "selfsigned"})",
    R"({"name": "silent", "mode": "silent"})",
    // Taken as Latin-1: \u00ff\u00fe are the bytes 0xff 0xfe, no UTF-8.
    R"({"name": "noop550", "replies": {"NOOP": "550 5.7.1 \u001b]0;owned\u0007\u001b[2J refused \u00ff\u00fe"}})",
    R"({"name": "greet554", "greeting": "554 5.3.2 \u001b[31mno service\u001b[0m"})",
    R"({"name": "flood", "flood": "EHLO"})",
    R"({"name": "longline", "long_greeting": 100000})",
    R"({"name": "ehlo550", "replies": {"EHLO": "550 5.7.1 no EHLO", "HELO": "550 5.7.1 no HELO"}})",
    R"({"name": "clearauth", "auth": "alice:s3cret-Pw", "auth_clear": true})",
    // As Microsoft 365 answers: the sender must be the mailbox's own, mail for
    // other domains only from a connector, and the login refused for some.
    R"({"name": "m365", "mode": "starttls", "require": true, "auth": "*:s3cret-Pw", "own_sender": true,
        "relay_domain": "example.test", "pipelining": true, "auth_replies": {
        "basic@example.test": "535 5.7.139 Authentication unsuccessful, basic authentication is disabled. [AM0PR]",
        "tenant@example.test": "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant. Visit https://aka.ms/smtp_auth_disabled for more information.",
        "defaults@example.test": "535 5.7.139 Authentication unsuccessful, user is locked by your organization's security defaults policy. Contact your administrator."}})",
    R"({"name": "senddeny", "auth": "*:s3cret-Pw", "mode": "starttls", "require": true, "after_data":
        "554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied; Failed to process message"})",
    // Answers every greeting with 432, as a provider that throttles this computer.
    R"({"name": "always432", "greeting": "432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded"})",
    // A fourth session at once is refused with 432; each greeting takes a while.
    R"({"name": "limited", "mode": "starttls", "require": true, "auth": "*:s3cret-Pw", "max_sessions": 3,
        "greeting_delay_ms": 150})",
    R"({"name": "slowA", "mode": "starttls", "require": true, "auth": "*:s3cret-Pw", "greeting_delay_ms": 150})",
    R"({"name": "slowB", "mode": "starttls", "require": true, "auth": "*:s3cret-Pw", "greeting_delay_ms": 150})",
    R"({"name": "silent1", "mode": "silent"})",
    R"({"name": "silent2", "mode": "silent"})",
    R"({"name": "silent3", "mode": "silent"})",
    R"({"name": "silent4", "mode": "silent"})",
    R"({"name": "silent5", "mode": "silent"})",
};

const Case& caseOf(int entity)
{
    return *std::find_if(std::begin(kCases), std::end(kCases), [&](const Case& c) { return c.entity == entity; });
}

std::vector<Case> casesOf(std::initializer_list<int> entities)
{
    std::vector<Case> out;
    for (int e : entities)
        out.push_back(caseOf(e));
    return out;
}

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

// A server's record by connection: "<connection>" to its lines (without the number).
std::map<std::string, std::vector<std::string>> byConnection(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& l : lines)
        out[l.substr(0, l.find(' '))].push_back(l.substr(l.find(' ') + 1));
    return out;
}

// Each line cut to its command word: "MAIL FROM:<x>" is "MAIL".
std::vector<std::string> words(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(l.substr(0, l.find(' ')));
    return out;
}

// The value of a message's header, its folded lines joined.
std::string header(const std::string& message, const std::string& name)
{
    const auto at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return message.rfind(name + ": ", 0) == 0 ? header("\r\n" + message, name) : std::string();
    std::string value;
    for (std::size_t i = at + name.size() + 4;; i += 2) {
        const auto end = message.find("\r\n", i);
        value += message.substr(i, end - i);
        i = end;
        if (message.compare(end + 2, 1, " ") != 0)
            break;
    }
    return value;
}

// RFC 2047 encoded words ("=?UTF-8?B?...?=") decoded, the rest as it is.
std::string decoded(const std::string& value)
{
    std::string out;
    std::size_t i = 0;
    for (std::size_t at; (at = value.find("=?UTF-8?B?", i)) != std::string::npos;) {
        const auto close = value.find("?=", at + 10);
        std::string between = value.substr(i, at - i);
        if (between.find_first_not_of(' ') != std::string::npos || i == 0)
            out += between;
        out += QByteArray::fromBase64(QByteArray::fromStdString(value.substr(at + 10, close - at - 10))).toStdString();
        i = close + 2;
    }
    return out + value.substr(i);
}

// What a run of the check left: its rows in the table's order, the texts of
// Copy and Save As, and how many distinct attempts it made.
struct CheckRunSeen {
    std::vector<mail::ResultRow> rows;  // in the table's order
    std::string clipboard, csv;
    std::map<int, std::string> dialogues;  // each company's conversation, as its view shows it
    std::size_t checks = 0;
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
        forgetRememberedPlace();
        makeDatabase("mail_test", false);
        f->mailCheckCaFile = servers->caFile();
        // The delivery check asks the tests' DNS server only.
        f->mailCheckDnsServer = dnsServer(SMTPTEST_DNS_ENVFILE);
        f->mailCheckLimits.reply = std::chrono::milliseconds(2000);
        f->mailCheckLimits.retryWait = std::chrono::milliseconds(100);
    }

    // Host names the tests use, pinned to their servers: never looked up.
    static std::vector<std::string> pinned()
    {
        return {"smtp.example:" + std::to_string(servers->port("other")) + ":127.0.0.1",
                "smtp.office365.com:" + std::to_string(servers->port("m365")) + ":127.0.0.1"};
    }

    void addCompanies(const std::vector<Case>& cases,
                      const std::map<int, std::vector<std::pair<const char*, std::string>>>& more = {})
    {
        std::string sql = "insert into lysglb.toggles (entity, toggleid, togglevalue) values ";
        std::string names = "insert into lysglb.mpy (fdid, description) values ";
        bool first = true;
        for (const Case& c : cases) {
            const std::string server = c.server;
            std::string host = c.host ? c.host : "127.0.0.1", port;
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
            add("SMTP_USERNAME", c.user);
            add("SMTP_PASSWORD", c.password);
            if (c.from)
                add("SMTP_FROM", c.from);
            if (const auto it = more.find(c.entity); it != more.end())
                for (const auto& [id, value] : it->second)
                    add(id, value);
            names += std::string(&c == &cases.front() ? "" : ", ") + "(" + std::to_string(c.entity) + ", " + q(c.name)
                     + ")";
        }
        adminExec("mail_test", sql + ";" + names);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        f->CheckAll1->trigger();
    }

    // Runs the check of the ticked companies to its end; `during` runs once
    // it has started, `after` once it has finished, both with its window.
    CheckRunSeen check(const std::function<void(app::CheckDialog&)>& during = {},
                       const std::function<void(app::CheckDialog&)>& after = {})
    {
        CheckRunSeen run;
        f->runMailCheck = [&](app::CheckDialog& d) {
            mail::CheckOptions options = d.options();
            options.resolve = pinned();
            d.setOptions(options);
            d.start();
            if (during)
                during(d);
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 60000));
            const auto* model = d.CheckTable->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                const auto entity = model->index(r, mail::ColEntity).data().toString().toInt();
                for (const auto& row : d.rows())
                    if (row.entity == entity)
                        run.rows.push_back(row);
            }
            if (!run.rows.empty())
                EXPECT_EQ(model->index(0, mail::ColOutcome).data().toString().toStdString(),
                          mail::reportCells(run.rows.front())[mail::ColOutcome]);
            d.CopyButton->click();
            run.clipboard = QGuiApplication::clipboard()->text().toStdString();
            QTemporaryDir dir;
            const QString path = dir.filePath("check.csv");
            d.chooseCsvFile = [&] { return path; };
            d.SaveAsButton->click();
            run.csv = readFile(path.toStdString());
            run.checks = d.checkCount();
            for (std::size_t i = 0; i < d.rows().size(); ++i)
                run.dialogues[d.rows()[i].entity.value_or(0)] = d.dialogue(i);
            EXPECT_EQ(d.CheckProgress->value(), d.CheckProgress->maximum());
            if (after)
                after(d);
        };
        f->CheckMailServers1->trigger();
        return run;
    }

    static const mail::ResultRow& rowOf(const CheckRunSeen& run, int entity)
    {
        const auto it = std::find_if(run.rows.begin(), run.rows.end(), [&](auto& r) { return r.entity == entity; });
        EXPECT_NE(it, run.rows.end()) << entity;
        return *it;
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
        const mail::ResultRow& row = rowOf(run, c.entity);
        EXPECT_EQ(row.state, c.state) << row.outcome;
        EXPECT_EQ(row.outcome.substr(0, std::strlen(c.outcome)), c.outcome) << row.outcome;
        EXPECT_EQ(row.tls, c.tls) << row.outcome;
        if (!row.tls.empty())
            EXPECT_FALSE(row.cipher.empty());
        EXPECT_EQ(row.description, c.name);
    }
    // Failed rows first, then the warned ones.
    std::vector<int> ranks;
    for (const auto& r : run.rows)
        ranks.push_back(r.state == State::Failed ? 0 : r.state == State::Warning ? 1 : 2);
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()));

    // The server that never greets was given up at the reply bound (2 s), not
    // before it, and not long after it on a loaded machine.
    const auto& silent = rowOf(run, 10);
    EXPECT_GE(silent.seconds, 1.9);
    EXPECT_LT(silent.seconds, 2.0 + 3.0);

    // Certificates watched: subject, issuer and days left of each session with TLS.
    const auto& soon = rowOf(run, 24);
    EXPECT_EQ(soon.certificate.subject, shownName("CN = 127.0.0.1"));
    EXPECT_EQ(soon.certificate.issuer, shownName("CN = Mail check test authority"));
    EXPECT_EQ(soon.certificateDaysLeft(), 5);
    EXPECT_EQ(rowOf(run, 2).certificateDaysLeft(), 365);
    EXPECT_EQ(rowOf(run, 25).certificateDaysLeft(), -3);  // probed without verification
    EXPECT_EQ(rowOf(run, 26).certificate.issuer, shownName("CN = 127.0.0.1"));

    // Companies with the same settings share one session: 15 with 2, 14 with 4
    // (its probe with a current version), 16, 34, 35 and 36 with 1. One
    // connection for each password (and one for 17) against that server.
    EXPECT_EQ(run.checks, std::size(kCases) - 6);
    EXPECT_EQ(servers->connects("starttls"), 3);

    // What a session says: greeting, EHLO, TLS, AUTH, then the envelope, RSET
    // and QUIT over the same connection; never DATA.
    const auto st = byConnection(servers->commands("starttls"));
    std::vector<std::string> rightPassword, wrongPassword;
    for (const auto& [conn, commands] : st) {
        const bool auth = std::any_of(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("AUTH"); });
        const bool mail = std::any_of(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("MAIL"); });
        if (auth && mail)
            rightPassword = words(commands);
        else if (auth)
            wrongPassword = words(commands);
    }
    EXPECT_EQ(rightPassword, (std::vector<std::string>{"(connect)", "EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT",
                                                        "RSET", "QUIT", "(close)"}));
    // The refused password's connection went no further than its AUTH.
    EXPECT_EQ(wrongPassword, (std::vector<std::string>{"(connect)", "EHLO", "STARTTLS", "EHLO", "AUTH", "(close)"}));
    // Its own From as the recipient.
    for (const auto& [conn, commands] : byConnection(servers->commands("plain")))
        for (const auto& c : commands)
            if (c.starts_with("RCPT"))
                EXPECT_EQ(c, "RCPT TO:<one@example.test>");

    // No message: no server saw DATA. Nothing of a From with a line break
    // reached any server, and no password travelled in clear.
    for (const auto& line : servers->record()) {
        EXPECT_EQ(line.find(" DATA"), std::string::npos) << line;
        EXPECT_EQ(line.find("mallory"), std::string::npos) << line;
        EXPECT_FALSE(line.starts_with("clearauth ") && line.find(" AUTH") != std::string::npos) << line;
    }
    for (const auto& [conn, commands] : byConnection(servers->commands("clearauth")))
        for (const auto& w : words(commands))
            EXPECT_TRUE(w == "(connect)" || w == "EHLO" || w == "QUIT" || w == "(close)") << w;
    // A refused NOOP was followed by QUIT: the outcome named the NOOP.
    EXPECT_EQ(words(byConnection(servers->commands("noop550")).begin()->second),
              (std::vector<std::string>{"(connect)", "EHLO", "NOOP", "QUIT", "(close)"}));
    // The Microsoft 365 look-alike pipelines: the envelope and QUIT in one
    // write, the sender refused at MAIL (the RCPT after it is not what the
    // row says), the relay at RCPT.
    for (const auto& [conn, commands] : byConnection(servers->commands("m365")))
        if (std::any_of(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("MAIL"); }))
            EXPECT_EQ(words(commands), (std::vector<std::string>{"(connect)", "EHLO", "STARTTLS", "EHLO", "AUTH",
                                                                  "MAIL", "RCPT", "RSET", "QUIT", "(close)"}));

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
    EXPECT_TRUE(run.clipboard.starts_with("Company\tDescription\tServer\tState\tOutcome\tTLS\tCipher\tCertificate\tTime\tDelivery\n"));
    EXPECT_NE(run.csv.find("\"STARTTLS required, wrong password\",127.0.0.1:" + std::to_string(servers->port("starttls"))
                           + ",Failed,authentication refused: the server does not take this user name and password"),
              std::string::npos)
        << run.csv;
    EXPECT_NE(run.csv.find(",Warning,OK; the certificate expires in 5 days ("), std::string::npos) << run.csv;
    // (The load's own statements, logged before, carry the passwords as the grid does.)
    std::string everything = run.clipboard + run.csv;
    for (const auto& l : f.logged())
        if (l.starts_with("Mail server check"))
            everything += l + "\n";
    for (const auto& r : run.rows)
        everything += r.outcome + r.description + r.server + "\n";
    for (const auto& [entity, d] : run.dialogues)
        everything += d;
    // The conversation of a successful check, to its closing QUIT.
    const std::string& conversation = run.dialogues.at(2);
#ifdef _WIN32  // Schannel names the cipher by Windows' algorithm
    EXPECT_NE(conversation.find("TLS: " + std::string(currentTls()) + ", AES-"), std::string::npos) << conversation;
#else
    EXPECT_NE(conversation.find("TLS: TLS 1.3, TLS_"), std::string::npos) << conversation;
#endif
    EXPECT_NE(conversation.find("State: OK\n"), std::string::npos) << conversation;
    EXPECT_NE(conversation.find(shownName("Certificate: CN = 127.0.0.1; issuer CN = Mail check test authority; expires ")),
              std::string::npos)
        << conversation;
    for (const char* step : {"S: 220 ", "C: EHLO\n", "C: STARTTLS\nS: 220 ", "C: AUTH\n", "S: 235 ", "C: MAIL\nS: 250 ",
                             "C: RCPT\nS: 250 ", "C: RSET\nS: 250 ", "C: QUIT\nS: 221 "})
        EXPECT_NE(conversation.find(step), std::string::npos) << step << " in " << conversation;
    for (const char* secret : {kPassword, kWrongPassword, "AGFsaWNlAHMzY3JldC1Qdw==", "czNjcmV0LVB3"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(MailCheck, CompaniesLoggingIntoOneMailboxShareOneLoginAndEachTriesItsOwnSender)
{
    // The same server, user and password: one session for all three.
    Case own = caseOf(29), other = caseOf(29), none = caseOf(29);
    own.entity = 51, own.from = "Alice Smith <alice@example.test>";
    other.entity = 52, other.from = "bob@example.test";
    none.entity = 53, none.from = nullptr;
    const auto before = servers->commands("m365").size();
    addCompanies({own, other, none});
    const CheckRunSeen run = check();
    ASSERT_EQ(run.rows.size(), 3u);
    EXPECT_EQ(rowOf(run, 51).outcome, "OK");
    EXPECT_EQ(rowOf(run, 52).state, State::Failed);
    EXPECT_TRUE(rowOf(run, 52).outcome.starts_with("sender refused: the mailbox that logged in may not send as"));
    EXPECT_EQ(rowOf(run, 52).stage, mail::Stage::Mail);
    EXPECT_EQ(rowOf(run, 52).reply, "550 5.7.60 SMTP; Client does not have permissions to send as this sender");
    EXPECT_EQ(rowOf(run, 53).state, State::Warning);
    EXPECT_EQ(rowOf(run, 53).outcome, "OK; no From address: the sender was not tried");
    // One login, then each company's part; the refused sender did not end the session.
    const auto all = servers->commands("m365");
    const std::vector<std::string> session(all.begin() + std::ptrdiff_t(before), all.end());
    const auto connections = byConnection(session);
    ASSERT_EQ(connections.size(), 1u);
    const auto& said = connections.begin()->second;
    // (The server pipelines: each company's envelope in one write; NOOP alone.)
    EXPECT_EQ(std::vector<std::string>(said.begin() + 4, said.end()),
              (std::vector<std::string>{"AUTH PLAIN", "MAIL FROM:<alice@example.test>", "RCPT TO:<alice@example.test>",
                                        "RSET", "MAIL FROM:<bob@example.test>", "RCPT TO:<bob@example.test>", "RSET",
                                        "NOOP", "QUIT", "(close)"}));
    // Each company's conversation: the shared login, then its own part alone.
    const std::string& second = run.dialogues.at(52);
    EXPECT_NE(second.find("C: AUTH\n"), std::string::npos);
    EXPECT_NE(second.find("C: MAIL\nC: RCPT\nC: RSET\nS: 550 5.7.60 "), std::string::npos) << second;
    EXPECT_EQ(second.find("alice"), std::string::npos) << second;
}

TEST_F(MailCheck, WhatAServerSaysReachesTheTableTheDialogueTheLogTheClipboardAndTheCsvOnlyAsVisibleText)
{
    addCompanies(casesOf({19, 20, 21, 22, 23}));
    std::vector<std::string> shown;       // the table's cells and tooltips
    std::map<int, std::string> dialogue;  // by company, as the view shows it
    bool stillOpen = false;
    f->mailCheckLimits.total = std::chrono::milliseconds(20000);
    const CheckRunSeen run = check({}, [&](app::CheckDialog& d) {
        const auto* model = d.CheckTable->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    shown.push_back(model->index(r, c).data(role).toString().toStdString());
        // A double-click on a row, or Enter, shows its conversation.
        d.runDialogue = [&](app::DialogueView& view) {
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
    const std::string noop = "NOOP refused: 550 5.7.1 \\x1b]0;owned\\x07\\x1b[2J refused \xef\xbf\xbd\xef\xbf\xbd";
    EXPECT_NE(run.clipboard.find(noop), std::string::npos);
    EXPECT_NE(run.csv.find(noop), std::string::npos);
    EXPECT_NE(dialogue[19].find(noop), std::string::npos);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](auto& cell) { return cell.starts_with(noop); }));
    EXPECT_NE(run.clipboard.find("refused at the greeting: 554 5.3.2 \\x1b[31mno service\\x1b[0m"), std::string::npos);

    // The conversation in order, the refusal and the QUIT after it.
    EXPECT_NE(dialogue[19].find("S: 220 mail.test test server\nC: EHLO\nS: 250-mail.test\n"), std::string::npos)
        << dialogue[19];
    EXPECT_NE(dialogue[19].find("C: NOOP\nS: 550 5.7.1 \\x1b]0;owned\\x07\\x1b[2J refused \xef\xbf\xbd\xef\xbf\xbd\n"
                                "C: QUIT\nS: 221 Bye\n"),
              std::string::npos)
        << dialogue[19];
    EXPECT_NE(dialogue[23].find("C: EHLO\nS: 550 5.7.1 no EHLO\nC: HELO\nS: 550 5.7.1 no HELO\n"), std::string::npos);

    // What a check keeps of a flood: at most its last 200 lines, after the
    // heading. The flood never pauses, so neither the reply bound nor anything
    // but the check noticing the reply's size ended it before the whole
    // attempt's bound.
    const std::string& flood = dialogue[21];
    const std::string kept = flood.substr(flood.find("\n\n") + 2);
    EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), 1 + 200) << flood.substr(0, 500);
    EXPECT_TRUE(rowOf(run, 21).outcome.starts_with("reply too long to EHLO"));
    EXPECT_LT(rowOf(run, 21).seconds, 20.0);
    // A line of 100,000 characters is kept cut.
    const std::string& longLine = dialogue[22];
    EXPECT_NE(longLine.find("S: 220 " + std::string(996, 'x') + " ... (cut: more than 1000 characters)\n"),
              std::string::npos);
    EXPECT_LT(longLine.size(), 2000u);
}

TEST_F(MailCheck, TheSelectionStaysOnItsCompanyAsOutcomesReorderTheRows)
{
    // 1 passes at once, 9 is refused at once, 10 waits for a greeting that
    // never comes: the rows go from 1, 9, 10 to 9, 10, 1 while the check runs.
    addCompanies(casesOf({1, 9, 10}));
    std::vector<int> shown;  // the companies whose conversation was shown, in order
    std::set<int> selectedAfter;
    int currentAfter = 0;
    check([&](app::CheckDialog& d) {
        const auto* model = d.CheckTable->model();
        auto entityAt = [&](int row) { return model->index(row, mail::ColEntity).data().toString().toInt(); };
        ASSERT_EQ(entityAt(0), 1);
        ASSERT_EQ(entityAt(2), 10);
        d.runDialogue = [&](app::DialogueView& view) {
            const std::string text = view.DialogueText->toPlainText().toStdString();
            shown.push_back(std::stoi(text.substr(std::string("Company ").size())));
        };
        d.show();
        auto click = [&](int row, Qt::KeyboardModifiers keys) {
            const QPoint at = d.CheckTable->visualRect(model->index(row, 1)).center();
            QTest::mouseClick(d.CheckTable->viewport(), Qt::LeftButton, keys, at);
        };
        // Before any outcome: 10, then 1 as well, 1 the current row.
        click(2, {});
        click(0, Qt::ControlModifier);
        ASSERT_EQ(entityAt(d.CheckTable->currentIndex().row()), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return entityAt(2) == 1; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 20000));
        for (const QModelIndex& i : d.CheckTable->selectionModel()->selectedRows())
            selectedAfter.insert(entityAt(i.row()));
        currentAfter = entityAt(d.CheckTable->currentIndex().row());
        d.CheckTable->setFocus();
        QTest::keyClick(d.CheckTable, Qt::Key_Return);
        const QPoint at = d.CheckTable->visualRect(d.CheckTable->currentIndex()).center();
        QTest::mouseDClick(d.CheckTable->viewport(), Qt::LeftButton, {}, at);
        d.hide();
    });
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(selectedAfter, (std::set<int>{1, 10}));
    EXPECT_EQ(currentAfter, 1);
    EXPECT_EQ(shown, (std::vector<int>{1, 1}));  // Enter, then a double-click on the current row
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
    // 1 and 16 pass, 9 and 13 fail, 34 is warned of, 11 would fail but is not ticked.
    addCompanies(casesOf({1, 9, 11, 13, 16, 34}));
    auto* m = f->v_query->model();
    m->setData(m->index(f.rowOfEntity(11), 0), Qt::Unchecked, Qt::CheckStateRole);
    f.focusRow(f.rowOfEntity(16));
    // Find shows the focused company alone: the failed ones are hidden until ticked.
    f->edtFind->setText(m->index(f.rowOfEntity(16), 2).data().toString());
    ASSERT_EQ(m->rowCount(), 1);
    std::size_t statementsBefore = 0;
    bool enabledWhileRunning = true, closed = false;
    std::vector<std::int32_t> failed, warned;
    f->runMailCheck = [&](app::CheckDialog& d) {
        EXPECT_FALSE(d.TickFailedButton->isHidden());
        EXPECT_FALSE(d.TickWarnedButton->isHidden());
        d.start();
        enabledWhileRunning = d.TickFailedButton->isEnabled() || d.TickWarnedButton->isEnabled();
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
        failed = d.failedEntities();
        warned = d.failedEntities(true);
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
    EXPECT_EQ(warned, (std::vector<std::int32_t>{9, 13, 34}));
    const auto statements = f.statements();
    ASSERT_EQ(statements.size(), statementsBefore + 1);
    EXPECT_EQ(statements.back(), "update smtp_stuff set _update = (_entity in (9, 13));");
    EXPECT_EQ(adminQueryOne("mail_test", "select string_agg(_entity::text, ',' order by _entity) from smtp_stuff "
                                         "where _update"),
              "9,13");
    // The grid shows them, and the company focused before stays focused.
    EXPECT_EQ(f->edtFind->text(), "");
    for (int e : {1, 9, 11, 13, 16, 34})
        EXPECT_EQ(m->index(f.rowOfEntity(e), 0).data(Qt::CheckStateRole).toInt(),
                  e == 9 || e == 13 ? Qt::Checked : Qt::Unchecked)
            << e;
    EXPECT_EQ(f->session.focus().entity(), 16);
    EXPECT_EQ(f->v_query->currentIndex().row(), f.rowOfEntity(16));

    // Beside it: the failed and the warned ones (those two are ticked now).
    f->runMailCheck = [&](app::CheckDialog& d) {
        d.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
        d.TickWarnedButton->click();
    };
    m->setData(m->index(f.rowOfEntity(34), 0), Qt::Checked, Qt::CheckStateRole);
    f->CheckMailServers1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f.statements().back(), "update smtp_stuff set _update = (_entity in (9, 13, 34));");

    // A check of the editors' settings has no companies to tick.
    bool offered = true;
    f->runMailCheck = [&](app::CheckDialog& d) { offered = !d.TickFailedButton->isHidden() || !d.TickWarnedButton->isHidden(); };
    f->cxButton7->click();
    EXPECT_FALSE(offered);
}

TEST_F(MailCheck, ThePreviewChecksTheNewSettingsAndWriteAsksWhenTheyFail)
{
    addCompanies(casesOf({1, 2, 3}));
    // 1 moves to the server that refuses its greeting, 3 gets its right
    // password, 2 changes its subject only: two companies to check, one fails.
    adminExec("mail_test", "update smtp_stuff set smtp_port = '" + std::to_string(servers->port("greet554"))
                               + "' where _entity = 1; update smtp_stuff set smtp_password = " + q(kPassword)
                               + " where _entity = 3; update smtp_stuff set smtp_subject = 'new' where _entity = 2");
    f->session.refreshGrid();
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
    f->runMailCheck = [&](app::CheckDialog& d) {
        checked = d.rows().size();
        tickOffered = !d.TickFailedButton->isHidden();
        d.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
    };
    std::string title1, title2, title3, status;
    f.onPreview = [&](app::PreviewDialog& p) {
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
    EXPECT_NE(title1.find("new settings: refused at the greeting: 554 5.3.2 \\x1b[31mno service"), std::string::npos)
        << title1;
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
    EXPECT_EQ(storedPort(), std::to_string(servers->port("greet554")));
}

TEST_F(MailCheck, AtMostSixteenAtOnceTheWindowKeepsRespondingAndCancelEndsEveryAttempt)
{
    // Twenty distinct sessions against five servers that never answer, at the
    // full bounds: only Cancel ends them. Four a server would allow all
    // twenty; the overall cap holds them at sixteen.
    f->mailCheckLimits = mail::TimeLimits{};
    // Case holds pointers into these: a deque keeps each string in place as it grows.
    static std::deque<std::string> users;
    std::vector<Case> cases;
    for (int e = 21; e <= 40; ++e) {
        users.push_back("user" + std::to_string(e));
        static const char* silent[] = {"silent1", "silent2", "silent3", "silent4", "silent5"};
        cases.push_back({e, "silent", silent[e % 5], true, "1", "1", true, kPassword, State::Failed, "cancelled", "",
                         nullptr, users.back().c_str()});
    }
    addCompanies(cases);
    auto connects = [] {
        long n = 0;
        for (const char* s : {"silent1", "silent2", "silent3", "silent4", "silent5"})
            n += servers->connects(s);
        return n;
    };
    const auto before = connects();
    bool idle = false;
    const CheckRunSeen run = check([&](app::CheckDialog& d) {
        // The attempts wait on the servers while the window's event loop runs:
        // the servers see the connections and the check has not ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return connects() - before == 16; }, 20000));
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 5000));
        EXPECT_FALSE(d.finished());
        for (const char* s : {"silent1", "silent2", "silent3", "silent4", "silent5"})
            EXPECT_LE(d.check().scheduler().peakOpen("127.0.0.1:" + std::to_string(servers->port(s))), 4) << s;
        // Cancel ends every attempt at once, before it returns.
        d.CancelButton->click();
        EXPECT_TRUE(d.finished());
        EXPECT_FALSE(d.CancelButton->isEnabled());
        EXPECT_TRUE(d.CloseButton->isEnabled());
        // Nothing is left to run: no connection can come after this.
        idle = d.check().scheduler().idle();
    });
    EXPECT_TRUE(idle);
    EXPECT_EQ(connects() - before, 16);
    ASSERT_EQ(run.rows.size(), 20u);
    for (const auto& r : run.rows)
        EXPECT_EQ(r.outcome, "cancelled");
}

TEST_F(MailCheck, ProvidersArePacedAndAPasswordIsNeverTriedTwice)
{
    // Ten mailboxes on a server that refuses a fourth session at once with
    // 432: four at most are opened, the refused one tries once more, and no
    // 432 reaches an outcome.
    // Case holds pointers into these: a deque keeps each string in place as it grows.
    static std::deque<std::string> users;
    std::vector<Case> cases;
    for (int e = 61; e <= 70; ++e) {
        users.push_back("u" + std::to_string(e) + "@example.test");
        cases.push_back({e, "limited", "limited", true, "1", "2", true, kPassword, State::Ok, "OK", currentTls(),
                         users.back().c_str(), users.back().c_str()});
    }
    // A server that throttles every greeting: one try, one more after a pause, then its words.
    Case throttled = caseOf(1);
    throttled.entity = 71, throttled.server = "always432";
    cases.push_back(throttled);
    // One mailbox on two servers: never logged into twice at once.
    Case a = caseOf(29), b = caseOf(29);
    a.entity = 72, a.server = "slowA", a.from = a.user = "dave@example.test";
    b.entity = 73, b.server = "slowB", b.from = b.user = "dave@example.test";
    // A password refused once is not tried again, not even on another server.
    Case wrong1 = caseOf(3), wrong2 = caseOf(3);
    wrong1.entity = 74, wrong1.server = "slowA", wrong1.user = "erin@example.test";
    wrong2.entity = 75, wrong2.server = "slowB", wrong2.user = "erin@example.test";
    cases.insert(cases.end(), {a, b, wrong1, wrong2});
    addCompanies(cases);
    const auto recordBefore = servers->record().size();
    const auto always432Before = servers->connects("always432");
    int enginePeak = 0;
    const CheckRunSeen run = check({}, [&](app::CheckDialog& d) {
        enginePeak = d.check().scheduler().peakOpen("127.0.0.1:" + std::to_string(servers->port("limited")));
    });
    for (int e = 61; e <= 70; ++e) {
        EXPECT_EQ(rowOf(run, e).outcome, "OK") << e;
        EXPECT_EQ(rowOf(run, e).outcome.find("432"), std::string::npos);
    }
    const auto limited = servers->commands("limited");
    EXPECT_LE(servers->peakOpen("limited"), 4);
    EXPECT_LE(enginePeak, 4);
    EXPECT_EQ(std::count_if(limited.begin(), limited.end(),
                            [](auto& l) { return l.ends_with("(refused: too many sessions)"); }),
              servers->connects("limited") - 10);

    EXPECT_EQ(servers->connects("always432") - always432Before, 2);
    // Its conversation shows both tries.
    const std::string& twice = run.dialogues.at(71);
    EXPECT_NE(twice.find("S: 432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded\n"
                         "C: (a second try, after a pause)\n"
                         "S: 432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded\n"),
              std::string::npos)
        << twice;
    const auto& t = rowOf(run, 71);
    EXPECT_EQ(t.state, State::Failed);
    EXPECT_TRUE(t.temporary);
    EXPECT_EQ(t.outcome, "refused at the greeting: the server takes no more sessions at once from this computer or for "
                         "this mailbox: a later try passes; if it recurs, check fewer companies at once per server "
                         "(432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded)");

    EXPECT_EQ(rowOf(run, 72).outcome, "OK");
    EXPECT_EQ(rowOf(run, 73).outcome, "OK");
    // In the servers' common record: dave logs in on one server only once his
    // session on the other has ended (AUTH to QUIT, or to the close).
    const auto all = servers->record();
    const std::vector<std::string> mine(all.begin() + std::ptrdiff_t(recordBefore), all.end());
    std::set<std::string> dave;  // "server connection" of dave's sessions
    for (const auto& l : mine)
        if (const auto at = l.find(" MAIL FROM:<dave@example.test>"); at != std::string::npos)
            dave.insert(l.substr(0, at));
    EXPECT_EQ(dave.size(), 2u);
    std::set<std::string> loggedIn;
    std::size_t peak = 0;
    for (const auto& l : mine) {
        const std::string key = l.substr(0, l.find(' ', l.find(' ') + 1));
        if (!dave.count(key))
            continue;
        if (l.find(" AUTH ") != std::string::npos)
            loggedIn.insert(key);
        if (l.ends_with(" QUIT") || l.ends_with(" (close)"))
            loggedIn.erase(key);
        peak = std::max(peak, loggedIn.size());
    }
    EXPECT_EQ(peak, 1u);
    // erin's password: one AUTH in all, on one server; the other not tried.
    int erinAuth = 0;
    for (const char* s : {"slowA", "slowB"})
        for (const auto& [conn, commands] : byConnection(servers->commands(s)))
            if (std::none_of(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("MAIL"); }))
                erinAuth += int(std::count_if(commands.begin(), commands.end(), [](auto& c) { return c.starts_with("AUTH"); }));
    EXPECT_EQ(erinAuth, 1);
    const auto& first = rowOf(run, 74).outcome.starts_with("authentication refused") ? rowOf(run, 75) : rowOf(run, 74);
    EXPECT_EQ(first.outcome, "not tried: the server refused this user name and password earlier in this run, and "
                             "another try could lock the account");
    EXPECT_EQ(first.stage, mail::Stage::Auth);
}

TEST_F(MailCheck, TheProbeRecipientAndThePaceAreRememberedAndCheckAgainUsesThem)
{
    addCompanies(casesOf({1}));
    std::string refused;
    int perServerShown = 0;
    check({}, [&](app::CheckDialog& d) {
        EXPECT_EQ(d.ProbeRecipient->text(), "");
        EXPECT_EQ(d.PerServer->value(), 4);
        d.showError = [&](const QString& text) { refused = text.toStdString(); };
        // A recipient with a line break is refused by name and nothing is checked.
        d.ProbeRecipient->setText("probe@check.example\nDATA");
        d.CheckAgainButton->click();
        EXPECT_TRUE(d.finished());
        d.ProbeRecipient->setText("probe@check.example");
        d.PerServer->setValue(2);
        d.CheckAgainButton->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 30000));
        EXPECT_EQ(d.rows().at(0).outcome, "OK");
    });
    EXPECT_EQ(refused, "The probe recipient holds a line break (LF at character 20)");
    const auto plain = servers->commands("plain");
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](auto& l) { return l.ends_with("RCPT TO:<probe@check.example>"); }));
    EXPECT_FALSE(std::any_of(plain.begin(), plain.end(), [](auto& l) { return l.find("DATA") != std::string::npos; }));
    // The next check window starts with them.
    std::string recipientShown;
    f->runMailCheck = [&](app::CheckDialog& d) {
        recipientShown = d.ProbeRecipient->text().toStdString();
        perServerShown = d.PerServer->value();
    };
    f->CheckMailServers1->trigger();
    EXPECT_EQ(recipientShown, "probe@check.example");
    EXPECT_EQ(perServerShown, 2);
}

TEST_F(MailCheck, WhereTheNightlyCheckKeepsItsStateEachRowSaysSinceWhen)
{
    addCompanies(casesOf({1, 3, 4}));
    // The nightly run's state: 1 and 3 in their present states since
    // November (1 warned, as its From domain's delivery verdict is), 4 failed then.
    constexpr std::int64_t nov2 = 1793577600;  // 2026-11-02 00:00 UTC
    mail::RunState last;
    last.written = nov2 + 30 * 86400;
    last.companies[1] = {State::Warning, nov2, last.written, std::nullopt, "OK; delivery Warning"};
    last.companies[3] = {State::Failed, nov2, last.written, std::nullopt, "authentication refused"};
    last.companies[4] = {State::Failed, nov2, last.written, std::nullopt, "refused"};
    QTemporaryDir dir;
    const std::string file = dir.filePath("state.json").toStdString();
    const std::string bytes = mail::runStateText(last);
    activity::saveFile(file, bytes);
    QSettings(app::settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings")
        .setValue("MailCheck/stateFile", QString::fromStdString(file));
    std::map<int, std::string> since;
    check({}, [&](app::CheckDialog& d) {
        const auto* model = d.CheckTable->model();
        const int column = int(mail::reportColumns().size());
        ASSERT_EQ(model->columnCount(), column + 1);
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), "Since");
        for (int r = 0; r < model->rowCount(); ++r)
            since[model->index(r, mail::ColEntity).data().toInt()] = model->index(r, column).data().toString().toStdString();
    });
    EXPECT_EQ(since, (std::map<int, std::string>{{1, "since 2026-11-02 00:00 UTC"},
                                                 {3, "since 2026-11-02 00:00 UTC"},
                                                 {4, "recovered"}}));
    // The window only reads it.
    EXPECT_EQ(readFile(file), bytes);

    // A damaged one is named in the log; the rows go without it.
    activity::saveFile(file, "{\"smtp-settings-check state\": 1, \"written\": ");
    int columns = 0;
    check({}, [&](app::CheckDialog& d) { columns = d.CheckTable->model()->columnCount(); });
    EXPECT_EQ(columns, int(mail::reportColumns().size()));
    const auto log = f.logged();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](auto& l) {
        return l.starts_with("Mail server check: the state file \"" + file + "\" is not smtp-settings-check's state");
    }));
}

TEST_F(MailCheck, ATestMessageGoesOnlyWhenConfirmedAsTheCompanysOwnWithTheServersFinalAnswer)
{
    Case zoe = caseOf(1), marlowe = caseOf(1), badSubject = caseOf(1), denied = caseOf(29), clear = caseOf(27);
    zoe.entity = 81, zoe.name = "Zoë's Bücher", zoe.from = "Zoë Bücher <zoe@example.test>";
    marlowe.entity = 82, marlowe.name = "Marlowe Printworks", marlowe.from = "marlowe@example.test";
    badSubject.entity = 83, badSubject.from = "x@example.test";
    denied.entity = 84, denied.server = "senddeny", denied.from = denied.user = "print@example.test";
    clear.entity = 85;  // a password without TLS: never sent, so neither is the message
    const std::string body = "Dear customer,\r\n.a line starting with a dot\r\nÄrger? Nein.";
    addCompanies({zoe, marlowe, badSubject, denied, clear},
                 {{81, {{"SMTP_REPLYTO", "help@example.test"}, {"SMTP_BCC", "archive@example.test"},
                        {"SMTP_SUBJECT", "Rechnung für Dezember – " + std::string(60, 'x')}, {"SMTP_BODY", body}}},
                  {83, {{"SMTP_SUBJECT", "Invoice\nBcc: victim@evil.test"}}}});
    std::vector<std::string> questions;
    bool confirm = false;
    std::vector<std::vector<mail::ResultRow>> sends;
    auto sent = [](const char* server) { return servers->messages(server); };
    const auto plainBefore = sent("plain").size();
    check({}, [&](app::CheckDialog& d) {
        EXPECT_TRUE(d.SendTestButton->isEnabled());
        EXPECT_EQ(d.SendTestButton->text(), "Send Test Message…");
        EXPECT_EQ(d.AlsoBccCheck->text(), "Also to the BCC address");
        d.askTestAddress = [] { return QString("admin@check.example"); };
        d.confirmSend = [&](const QString& question) {
            questions.push_back(question.toStdString());
            return confirm;
        };
        d.runSend = [&](app::CheckDialog& sending) {
            EXPECT_TRUE(sending.SendTestButton->isHidden());
            sending.start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return sending.finished(); }, 30000));
            sends.push_back(sending.rows());
        };
        // No: nothing is sent.
        d.SendTestButton->click();
        EXPECT_TRUE(sends.empty());
        EXPECT_EQ(sent("plain").size(), plainBefore);
        // Yes, without the BCC copy; then with it.
        confirm = true;
        d.SendTestButton->click();
        d.AlsoBccCheck->setChecked(true);
        d.SendTestButton->click();
    });
    EXPECT_EQ(questions, (std::vector<std::string>(3, "Send 4 test messages to admin@check.example?")));
    ASSERT_EQ(sends.size(), 2u);
    for (const auto& rows : sends) {
        std::map<int, mail::ResultRow> by;
        for (const auto& r : rows)
            by[*r.entity] = r;
        EXPECT_TRUE(by[81].outcome.starts_with("accepted: 250 2.0.0 OK queued as ")) << by[81].outcome;
        EXPECT_TRUE(by[82].outcome.starts_with("accepted: 250 2.0.0 OK queued as ")) << by[82].outcome;
        EXPECT_EQ(by[83].outcome, "not sent: the Default Subject holds a line break (LF at character 8)");
        EXPECT_EQ(by[84].state, State::Failed);
        EXPECT_EQ(by[84].stage, mail::Stage::Data);
        EXPECT_TRUE(by[84].outcome.starts_with("refused after the message: the mailbox that logged in may not send as "
                                               "this From address (Send As denied)"))
            << by[84].outcome;
        EXPECT_TRUE(by[84].outcome.ends_with("(554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException."
                                             "MapiExceptionSendAsDenied; Failed to process message)"));
        EXPECT_EQ(by[85].state, State::Failed);
        EXPECT_EQ(by[85].outcome, "not sent: the password would travel unencrypted (the server offers no STARTTLS)");
    }
    // What the server received, byte for byte where it matters.
    const auto messages = sent("plain");
    ASSERT_EQ(messages.size(), plainBefore + 4);
    std::vector<std::string> mine(messages.end() - 4, messages.end());
    const auto zoeMessage = std::find_if(mine.begin(), mine.end(), [](auto& m) { return m.find("zoe@") != std::string::npos; });
    ASSERT_NE(zoeMessage, mine.end());
    const std::string& m = *zoeMessage;
    EXPECT_EQ(decoded(header(m, "From")), "Zoë Bücher <zoe@example.test>");
    EXPECT_EQ(header(m, "Reply-To"), "help@example.test");
    EXPECT_EQ(header(m, "To"), "admin@check.example");
    EXPECT_EQ(decoded(header(m, "Subject")), "Test: Rechnung für Dezember – " + std::string(60, 'x'));
    EXPECT_TRUE(header(m, "Subject").starts_with("=?UTF-8?B?"));
    EXPECT_FALSE(header(m, "Date").empty());
    EXPECT_TRUE(header(m, "Message-ID").ends_with("@example.test>"));
    EXPECT_EQ(header(m, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(header(m, "Bcc"), "");
    EXPECT_EQ(m.find("archive@"), std::string::npos);
    const std::string text = QByteArray::fromBase64(QByteArray::fromStdString(m.substr(m.find("\r\n\r\n") + 4))).toStdString();
    EXPECT_TRUE(text.starts_with(body + "\r\n\r\nA test of the mail settings of Zoë's Bücher (company 81), sent "))
        << text;
    EXPECT_TRUE(text.ends_with(" UTC by SMTP Settings.\r\n")) << text;
    const auto other = std::find_if(mine.begin(), mine.end(), [](auto& x) { return x.find("marlowe@") != std::string::npos; });
    ASSERT_NE(other, mine.end());
    EXPECT_EQ(header(*other, "Subject"), "Test of the mail settings of Marlowe Printworks");
    // The BCC address got a copy only when asked: in the envelope, never in a header.
    std::vector<std::string> rcpts;
    for (const auto& l : servers->commands("plain"))
        if (l.find(" RCPT TO:<") != std::string::npos && l.find("admin@") == std::string::npos)
            rcpts.push_back(l.substr(l.find(' ') + 1));
    EXPECT_EQ(std::count(rcpts.begin(), rcpts.end(), "RCPT TO:<archive@example.test>"), 1);
    // Nothing of the subject with a line break went anywhere.
    for (const auto& l : servers->record())
        EXPECT_EQ(l.find("evil"), std::string::npos) << l;
}

TEST_F(MailCheck, CheckServerTriesTheEditorsBeforeTheyAreApplied)
{
    addCompanies(casesOf({1}));
    // The editors now say: implicit TLS on the TLS server, not what company 1 holds.
    f->LabeledEdit4->setText(QString::number(servers->port("implicit")));
    f->SSLCheck->setChecked(true);
    f->SSLCombo->setCurrentIndex(1);
    f->TLSCombo->setCurrentIndex(1);
    std::vector<mail::ResultRow> rows;
    f->runMailCheck = [&](app::CheckDialog& d) {
        d.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 20000));
        rows = d.rows();
    };
    const auto statements = f.statements().size();
    f->cxButton7->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "OK");
    EXPECT_EQ(rows[0].tls, currentTls());
    EXPECT_EQ(rows[0].entity, 1);
    EXPECT_EQ(rows[0].server, "127.0.0.1:" + std::to_string(servers->port("implicit")));
    // Nothing was applied or written.
    EXPECT_EQ(f.statements().size(), statements);
    EXPECT_EQ(adminQueryOne("mail_test", "select smtp_port from smtp_stuff where _entity = 1"),
              std::to_string(servers->port("plain")));
}

}  // namespace

// The Delivery column: each company's From domain against the server that
// sends its mail, through the tests' DNS server; the row's conversation
// shows the DNS part, its records made visible.
TEST_F(MailCheck, TheDeliveryColumnSaysWhetherTheReceiverTakesTheMail)
{
    Case refused = kCases[0], passes = kCases[0], hostile = kCases[0];
    refused.entity = 81, refused.name = "refused at the receiver", refused.from = "anna@pine.example";
    passes.entity = 82, passes.name = "passes", passes.from = "Anna <anna@chain.example>";
    hostile.entity = 83, hostile.name = "hostile record", hostile.from = "anna@ctl.example";
    addCompanies({refused, passes, hostile});
    QString fieldShown;
    QColor refusedColour, passesColour;
    const CheckRunSeen run = check({}, [&](app::CheckDialog& d) {
        fieldShown = d.DnsServer->text();
        const auto* model = d.CheckTable->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (const int e = model->index(r, mail::ColEntity).data().toInt(); e == 81 || e == 82)
                (e == 81 ? refusedColour : passesColour) =
                    model->index(r, mail::ColDelivery).data(Qt::ForegroundRole).value<QColor>();
    });
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(fieldShown.toStdString(), dnsServer(SMTPTEST_DNS_ENVFILE));
    const mail::ResultRow& r81 = rowOf(run, 81);
    EXPECT_EQ(r81.state, State::Ok);  // the server takes it
    EXPECT_EQ(mail::reportCells(r81)[mail::ColDelivery],
              "Failed: pine.example publishes DMARC p=reject and its SPF does not authorise 127.0.0.1, the address of "
              "the server 127.0.0.1: add ip4:127.0.0.1 to the SPF record, or sign with DKIM at the server");
    EXPECT_TRUE(refusedColour.isValid() && passesColour.isValid());
    EXPECT_NE(refusedColour, passesColour);
    EXPECT_EQ(mail::reportCells(rowOf(run, 82))[mail::ColDelivery], "OK");
    EXPECT_NE(run.dialogues.at(81).find("D: TXT pine.example: \"v=spf1 include:spf.other.example -all\""),
              std::string::npos)
        << run.dialogues.at(81);
    EXPECT_NE(run.dialogues.at(81).find("SPF: fail; DMARC: p=reject; DKIM: not known"), std::string::npos);
    const std::string shown = run.dialogues.at(83) + run.clipboard + run.csv;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(run.dialogues.at(83).find("\\x1b[31m<b>red</b>"), std::string::npos) << run.dialogues.at(83);
    EXPECT_NE(run.csv.find(",Delivery,SPF,DMARC,DKIM"), std::string::npos);
    const auto logged = f.logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "Delivery check, company 82 (passes), 127.0.0.1:" + std::to_string(servers->port("plain"))
                            + ": OK; SPF pass; DMARC p=reject; DKIM not known"),
              logged.end());
    for (const std::string& line : logged)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;

    // Turned off, Check Again asks no DNS.
    check({}, [&](app::CheckDialog& d) {
        d.DeliveryCheck->setChecked(false);
        d.CheckAgainButton->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.finished(); }, 60000));
        for (const auto& row : d.rows())
            EXPECT_FALSE(row.deliveryChecked);
        EXPECT_EQ(d.check().delivery(), nullptr);
    });
}
