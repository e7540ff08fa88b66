// smtp-settings-check's plain parts: its options and its table's columns.
#include "mail/check_command.h"

#include <gtest/gtest.h>

namespace {

using mail::parseCommandLine;

TEST(CommandLine, OptionsTakeTheirValuesAsLibpqsClientsDo)
{
    const struct {
        std::vector<std::string> args;
        std::string host, dbname, user;
        int port;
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
    const auto flags = parseCommandLine({"-W", "--json", "--csv=out.csv", "--ca-file", "ca.pem"});
    EXPECT_TRUE(flags.options.promptPassword);
    EXPECT_TRUE(flags.options.json);
    EXPECT_EQ(flags.options.csvFile, "out.csv");
    EXPECT_EQ(flags.options.caFile, "ca.pem");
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
        {{"--\x1b]0;t\x07"}, "unknown option \"--\\x1b]0;t\\x07\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parseCommandLine(c.args);
        EXPECT_EQ(parsed.error, c.error) << c.args.front();
        EXPECT_EQ(parsed.error.find("hunter2"), std::string::npos);
    }
}

TEST(CommandLine, TheTableAlignsWideAndCombiningCharacters)
{
    mail::ResultRow wide, plain;
    wide.entity = 12;
    wide.description = "東京 Cafe\xcc\x81";  // two wide characters, one combining accent
    wide.server = "mail.example:25";
    wide.done = wide.ok = true;
    wide.outcome = "OK";
    plain.entity = 3;
    plain.description = "Plain";
    plain.server = "x:25";
    plain.done = true;
    plain.outcome = "refused";
    plain.seconds = 1.5;
    EXPECT_EQ(mail::displayWidth("東京 Cafe\xcc\x81"), 9u);
    EXPECT_EQ(mail::tableText({wide, plain}),
              "Company  Description  Server           Outcome  TLS    Time\n"
              "     12  東京 Cafe\xcc\x81    mail.example:25  OK            0.00 s\n"
              "      3  Plain        x:25             refused       1.50 s\n");
    EXPECT_EQ(mail::exitStatus({wide}), 0);
    EXPECT_EQ(mail::exitStatus({wide, plain}), 1);
    EXPECT_EQ(mail::exitStatus({}), 0);
    EXPECT_EQ(mail::jsonText({}), "{\"companies\": []}\n");
}

}  // namespace
