// smtp-settings-check's plain parts: its options, its table's columns, its
// JSON and its exit status.
#include "cli/terminal.h"
#include "mail/check_command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using mail::parseCommandLine;

// Each case gives the arguments and what parseCommandLine must make of them. Short options take a
// value either separately or attached, and long options take it after "=" or as the next argument.
// A value holding "=" or a whole URI is kept as given. A conninfo string given with -d fills only
// dbname, not host. A port of 0 and empty text mean "not given".
TEST(CommandLine, OptionsTakeTheirValuesAsLibpqsClientsDo)
{
    const struct {
        std::vector<std::string> args;
        std::string host, dbname, user;
        int port;
        // companies is optional, and value_or({}) makes an unset list compare as empty. The fifth
        // case traces the merge: "3,50", then " 7 ,3", then "-2" gives {3, 50, 7, -2}. Repeated
        // options join in order, spaces around a number are dropped, a negative is taken, and the
        // second 3 is dropped as a repeat.
        std::vector<std::int32_t> companies;  // empty: all
    } cases[] = {
        {{"-h", "db.example", "-p", "5433", "-d", "tq4", "-U", "checker"}, "db.example", "tq4", "checker", 5433, {}},
        {{"-hdb.example", "-p5433", "-dtq4", "-Uchecker"}, "db.example", "tq4", "checker", 5433, {}},
        {{"--host=db.example", "--port", "5433", "--dbname=postgresql://u@h/db?x=1", "--username=a=b"}, "db.example",
         "postgresql://u@h/db?x=1", "a=b", 5433, {}},
        {{"-d", "host=h dbname=d"}, "", "host=h dbname=d", "", 0, {}},
        {{"--company", "3,50", "-c", " 7 ,3", "-c-2"}, "", "", "", 0, {3, 50, 7, -2}},
        {{}, "", "", "", 0, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.error, "") << c.args.front();
        EXPECT_EQ(parsed.options.host, c.host);
        EXPECT_EQ(parsed.options.dbname, c.dbname);
        EXPECT_EQ(parsed.options.user, c.user);
        EXPECT_EQ(parsed.options.port, c.port);
        EXPECT_EQ(parsed.options.companies.value_or(std::vector<std::int32_t>{}), c.companies);
    }
    // Every remaining flag in one call, each in one of the forms it accepts. --dns-server takes a
    // bracketed IPv6 address with a port.
    const auto flags = parseCommandLine({"-W", "--json", "--csv=out.csv", "--ca-file", "ca.pem", "--rcpt",
                                         "probe@check.example", "--per-server=2", "--strict", "--send-test",
                                         "admin@check.example", "--also-bcc", "--dns-server", "[::1]:5353", "--no-dns"});
    ASSERT_EQ(flags.error, "");
    EXPECT_TRUE(flags.options.promptPassword);
    EXPECT_TRUE(flags.options.json);
    EXPECT_EQ(flags.options.csvFile, "out.csv");
    EXPECT_EQ(flags.options.caFile, "ca.pem");
    EXPECT_EQ(flags.options.rcpt, "probe@check.example");
    EXPECT_EQ(flags.options.perServer, 2);
    EXPECT_TRUE(flags.options.strict);
    EXPECT_EQ(flags.options.sendTest, "admin@check.example");
    EXPECT_TRUE(flags.options.alsoBcc);
    EXPECT_EQ(flags.options.dnsServer, "[::1]:5353");
    EXPECT_TRUE(flags.options.noDns);
    // With no arguments, perServer is 0, which lies outside the 1 to 16 the option accepts. strict
    // is off and there is no --send-test address.
    const auto defaults = parseCommandLine({});
    EXPECT_EQ(defaults.options.perServer, 0);
    EXPECT_FALSE(defaults.options.strict);
    EXPECT_EQ(defaults.options.sendTest, "");
}

TEST(CommandLine, BadArgumentsAreRefusedByNameButAPasswordIsNeverRepeated)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-p", "0"}, "port \"0\" is not a port number: give a whole number from 1 to 65535"},
        {{"-p", "65536"}, "port \"65536\" is not a port number: give a whole number from 1 to 65535"},
        {{"--port=5432x"}, "port \"5432x\" is not a port number: give a whole number from 1 to 65535"},
        {{"-c", "3,,4"}, "company \"\" is not a company number: give entity numbers separated by commas, as in 3,50"},
        {{"-c", "99999999999"},
         "company \"99999999999\" is not a company number: give entity numbers separated by commas, as in 3,50"},
        {{"-h"}, "option -h needs a value"},
        {{"--csv="}, "--csv needs a file name"},
        {{"--password=hunter2"}, "option --password takes no value"},
        {{"-Whunter2"}, "option -W takes no value"},
        {{"-W", "hunter2"}, "unexpected argument (number 2): every argument is an option; no option takes a password"},
        {{"-h", "x\x1b[2J"}, ""},  // a value is taken as it is
        {{"--per-server", "0"}, "--per-server \"0\" is not a number of connections: give a whole number from 1 to 16"},
        {{"--dns-server", "dns.example"},
         "the DNS server \"dns.example\" is not an IP address (give the DNS server's address, not its name): give ADDRESS or "
         "ADDRESS:PORT"},
        {{"--dns-server=127.0.0.1:0"},
         "the DNS server \"127.0.0.1:0\" has no port number from 1 to 65535 after the \":\": give ADDRESS or ADDRESS:PORT"},
        {{"--per-server=17"}, "--per-server \"17\" is not a number of connections: give a whole number from 1 to 16"},
        {{"--also-bcc"}, "--also-bcc goes with --send-test"},
        // Nothing with a line break goes into a command.
        {{"--rcpt", "a@b.example\r\nDATA"}, "--rcpt's address holds a line break (CR at character 12)"},
        {{"--send-test=a@b.example\nx"}, "--send-test's address holds a line break (LF at character 12)"},
        {{"--send-test", "nobody"}, "--send-test's address \"nobody\" is not an address"},
        {{"--\x1b]0;t\x07"}, "unknown option \"--\\x1b]0;t\\x07\""},
    };
    // EXPECT rather than ASSERT, so that every refused case is reported in one run.
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.error, c.error) << c.args.front();
        // Checked for every case, not just the -W and --password ones, so any message that echoed
        // a stray argument would fail here.
        EXPECT_EQ(parsed.error.find("hunter2"), std::string::npos);
    }
}

// "東京 Cafe" with a combining acute is 13 bytes and 8 code points. It takes 9 columns: 2 for each
// wide character, 1 for the space, 4 for "Cafe", and 0 for the accent.
TEST(CommandLine, TheTableAlignsWideAndCombiningCharacters)
{
    mail::ResultRow wide, plain;
    wide.entity = 12;
    wide.description = "東京 Cafe\xcc\x81";  // two wide characters, one combining accent
    wide.server = "mail.example:25";
    wide.done = true;
    wide.state = mail::State::Ok;
    wide.outcome = "OK";
    plain.entity = 3;
    plain.description = "Plain";
    plain.server = "x:25";
    plain.done = true;
    plain.outcome = "refused";
    plain.seconds = 1.5;
    EXPECT_EQ(mail::displayWidth("東京 Cafe\xcc\x81"), 9u);
    // Columns are padded by display width. The Description heading is 11 wide plus 2 spaces, so
    // the wide description (9 columns) gets 4 spaces and "Plain" (5) gets 8. Entities are
    // right-aligned under "Company". plain never sets its state, so a default ResultRow shows as
    // Failed. An unset time prints as "0.00 s", and an empty TLS leaves its column blank.
    EXPECT_EQ(mail::tableText({wide, plain}),
              "Company  Description  Server           State   Outcome  TLS    Time\n"
              "     12  東京 Cafe\xcc\x81    mail.example:25  OK      OK            0.00 s\n"
              "      3  Plain        x:25             Failed  refused       1.50 s\n");
    // With no rows at all, the companies key is still written, holding an empty array.
    EXPECT_EQ(mail::jsonText({}), "{\"companies\": []}\n");
}

// A finished row in the given state; entity 1 and outcome "x" only fill the fields that output
// needs.
mail::ResultRow finished(mail::State state, bool temporary = false)
{
    mail::ResultRow r;
    r.entity = 1;
    r.done = true;
    r.state = state;
    r.temporary = temporary;
    r.outcome = "x";
    return r;
}

// The status is 0 when every row is OK or Warning, and also for no rows. It is 1 when any failure
// is not temporary, a row never finished, or --strict meets a warning. It is 3 when the only
// failures are temporary. So {temporary, failed} gives 1, and {temporary, warned} with strict
// gives 1, because the warning becomes a failure that is not temporary.
TEST(CommandLine, TheExitStatusTellsASchedulerWhatToDo)
{
    using mail::State;
    const auto ok = finished(State::Ok), warned = finished(State::Warning), failed = finished(State::Failed),
               temporary = finished(State::Failed, true);
    // Default-constructed, so done is false.
    mail::ResultRow pending;  // never finished: counts as failed
    const struct {
        std::vector<mail::ResultRow> rows;
        bool strict;
        int status;
    } cases[] = {
        {{}, false, 0},
        {{ok, warned}, false, 0},
        {{ok, warned}, true, 1},
        {{ok, failed}, false, 1},
        {{ok, temporary}, false, 3},
        {{temporary, temporary, warned}, false, 3},
        {{temporary, failed}, false, 1},
        {{temporary, warned}, true, 1},
        {{pending}, false, 1},
    };
    // An index rather than a name tells which case failed, since the rows carry no name.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mail::exitStatus(cases[i].rows, cases[i].strict), cases[i].status) << "case " << i;
}

TEST(CommandLine, JsonCarriesStateStepReplyAndCertificate)
{
    // A temporary failure at the MAIL step. In JSON, "state" still reads "Failed", and "ok" is
    // false.
    mail::ResultRow r = finished(mail::State::Failed, true);
    r.entity = 5;
    r.outcome = "sender refused: cause (432 4.3.2 too many)";
    r.stage = mail::Stage::Mail;
    r.reply = "432 4.3.2 too many \x1b]0;x\x07";
    r.cause = "the server takes no more sessions at once";
    // The expiry is 10 days minus 5 seconds after checkedAt, so cert_days_left must be 10 and not
    // the 9 that truncation would give. cert_expires is that moment written in UTC.
    r.certificate = {"CN = mail.example", "CN = CA", "", 1'800'000'000 + 10 * 86400 - 5};
    r.checkedAt = 1'800'000'000;
    mail::ResultRow plain = finished(mail::State::Ok);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(mail::jsonText({r, plain})));
    const QJsonArray companies = doc.object()["companies"].toArray();
    ASSERT_EQ(companies.size(), 2);
    const QJsonObject o = companies[0].toObject();
    EXPECT_EQ(o["state"].toString(), "Failed");
    EXPECT_EQ(o["ok"].toBool(), false);
    EXPECT_EQ(o["stage"].toString(), "mail");
    // code and enhanced_code come from the start of reply, "432 4.3.2".
    EXPECT_EQ(o["code"].toInt(), 432);
    EXPECT_EQ(o["enhanced_code"].toString(), "4.3.2");
    EXPECT_EQ(o["cause"].toString(), "the server takes no more sessions at once");
    EXPECT_EQ(o["reply"].toString(), "432 4.3.2 too many \\x1b]0;x\\x07");
    EXPECT_EQ(o["cert_subject"].toString(), "CN = mail.example");
    EXPECT_EQ(o["cert_issuer"].toString(), "CN = CA");
    EXPECT_EQ(o["cert_expires"].toString(), "2027-01-25T07:59:55Z");
    EXPECT_EQ(o["cert_days_left"].toInt(), 10);
    // What a row does not have is null, not an empty text.
    const QJsonObject p = companies[1].toObject();
    EXPECT_EQ(p["state"].toString(), "OK");
    for (const char* key : {"stage", "code", "enhanced_code", "cause", "reply", "cert_subject", "cert_expires",
                            "cert_days_left"})
        EXPECT_TRUE(p[key].isNull()) << key;
}

// yesAnswer accepts only "y" or "yes" in any letter case, with surrounding spaces and the line end
// trimmed. Empty input, a partial "ye" and anything after the word all count as no.
TEST(CommandLine, OnlyYesSends)
{
    for (const char* yes : {"y", "Y", "yes", " YES \r\n"})
        EXPECT_TRUE(cli::yesAnswer(yes)) << yes;
    for (const char* no : {"", "n", "no", "yes please", "j", "ye"})
        EXPECT_FALSE(cli::yesAnswer(no)) << no;
}

}  // namespace
