// The history's records as lines of its file, and a restore's plan, without
// a server.
#include "editing/history_file.h"

#include <gtest/gtest.h>

using namespace editing;

TEST(HistoryLine, KeepsEveryByteAndNeverASecret)
{
    // A record built to test escaping: a newline in the database name, a non-ASCII byte, CR LF in
    // a value, null values, a setting that did not exist, and a company without a description.
    HistoryRecord r;
    r.when = "2026-12-13T10:15:30.123+01:00";
    r.osUser = "anna";
    r.dbUser = "postgres";
    r.database = "tq4\nmarrowdene";
    r.host = "db.example";
    r.port = 5435;
    r.statements = 29;
    r.seconds = 0.25;
    r.companies = {
        {21, "Caf\xe9 Noir", {{"smtp_host", "SMTP_HOST", true, "old\xe9\r\n", "new", false},
                              {"smtp_bcc", "SMTP_BCC", false, std::nullopt, "", false},
                              {"smtp_tlstype", "SMTP_TLSType", true, std::nullopt, "2", false}}},
        {22, std::nullopt, {}},
    };
    HistoryRecord withSecret = r;
    // Only the copy gets a secret setting, added to the second company, so r stays free of secrets
    // for the comparisons below.
    withSecret.companies[1].settings.push_back({"smtp_password", "SMTP_PASSWORD", true, "old pw", "new pw", true});

    const std::string line = recordLine(withSecret);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    // "pw" appears only in the secret's two values, so any trace of them would show here.
    EXPECT_EQ(line.find("pw"), std::string::npos) << "a secret's values are never kept";
    const auto back = parseRecordLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->database, r.database);
    EXPECT_EQ(back->companies.at(0).description, "Caf\xe9 Noir") << "Windows-1252 bytes as they were";
    const auto& host = back->companies.at(0).settings.at(0);
    EXPECT_EQ(host.before, "old\xe9\r\n");
    EXPECT_EQ(host.after, "new");
    // Each setting reads as key, stored name, whether it existed, value before, value after, and
    // whether it is secret.
    EXPECT_FALSE(back->companies.at(0).settings.at(1).existed);
    EXPECT_EQ(back->companies.at(0).settings.at(2).before, std::nullopt) << "NULL stays NULL";
    EXPECT_EQ(back->companies.at(1).description, std::nullopt);
    const auto& secret = back->companies.at(1).settings.at(0);
    EXPECT_TRUE(secret.secret);
    EXPECT_EQ(secret.before, std::nullopt);
    EXPECT_EQ(secret.after, std::nullopt);
    EXPECT_EQ(back->statements, 29u);

    // Each of these must fail to parse: empty text, an unclosed object, an array, a wrong type for
    // the time, and text that is not JSON.
    for (const char* bad : {"", "{", "[]", "{\"when\": 3}", "not json"})
        EXPECT_FALSE(parseRecordLine(bad)) << bad;
}

TEST(RestorePlan, PutsBackWhatItCanAndSaysWhatItCannot)
{
    HistoryRecord r;
    r.when = "2026-12-13T10:15:30.123+01:00";
    // One company with five settings: three that can go back, one secret with no values kept, and
    // one that did not exist before.
    r.companies = {{7, "Seven", {
        {"smtp_host", "SMTP_HOST", true, "old.example", "new.example", false},
        {"smtp_port", "Smtp_Port", true, "25", "587", false},
        {"smtp_usessl", "SMTP_USESSL", true, "1", "True", false},
        {"smtp_password", "SMTP_PASSWORD", true, std::nullopt, std::nullopt, true},
        {"smtp_bcc", "SMTP_BCC", false, std::nullopt, "a@b", false},
    }}};
    // Since then the port moved on; the host and SSL are still as written.
    const std::vector<StoredToggle> now{{7, "SMTP_HOST", "new.example"}, {7, "Smtp_Port", "2525"},
                                        {7, "SMTP_USESSL", "-1"}, {7, "SMTP_BCC", "a@b"}};
    const WriteBackPreview plan = restorePreview(r, now);
    ASSERT_EQ(plan.companies.size(), 1u);
    const CompanyPreview& c = plan.companies[0];
    // Only the host, port and SSL become changes; the secret and the new setting turn into notes
    // instead.
    ASSERT_EQ(c.changes.size(), 3u);
    EXPECT_TRUE(c.changes[0].included);
    EXPECT_EQ(c.changes[1].note, "changed since: now 2525");
    EXPECT_FALSE(c.changes[1].included);
    // The old raw value "1" is shown as False, because only -1 counts as true.
    EXPECT_EQ(c.changes[2].newValue, "False") << "shown as the grid would: 1 is no -1";
    EXPECT_EQ(c.notes, (std::vector<std::string>{
                           "smtp_password: the history never kept it, so it cannot be put back",
                           "smtp_bcc did not exist before: lysglb.update_toggles cannot remove it, so it stays"}));
    // The raw stored value goes back to the id that holds it, as it was.
    EXPECT_EQ(restoreCalls(c), (std::vector<std::string>{"select lysglb.update_toggles(7, 'SMTP_HOST', 'old.example');",
                                                         "select lysglb.update_toggles(7, 'SMTP_USESSL', '1');"}));
    // The summary shows the record's time without fractions or zone and counts what goes back,
    // what stays unless ticked, and the companies with notes.
    EXPECT_EQ(restoreSummary(plan, r),
              "Restore of the write-back of 2026-12-13 10:15:30: 2 settings go back in 1 company; 1 was changed "
              "again since and stays unless ticked; 1 company has settings that cannot go back (see below)");
}
