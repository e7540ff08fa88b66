// The statement runner and "Get SMTP Settings" on the real window and server.
#include "settings/load_statements.h"
#include "ui_support.h"

#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Joins the lines with CRLF between them and none after the last, so the expected load script can
// be compared byte for byte. Example: {"a", "b"} gives "a\r\nb"; an empty list gives "".
std::string crlfJoin(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* l : lines)
        out += (out.empty() ? "" : "\r\n") + std::string(l);
    return out;
}

}  // namespace

// No connection is made before the first statement: the runner opens one itself, so the first log
// entry is the connect line. The whole multi-statement text follows it under the database name,
// its CRLFs intact.
TEST(Runner, ConnectsOnDemandLogsAfterSuccessOrAsRefusedAndKeepsTheTextWhole)
{
    makeDatabase("run_test", false);
    FormUnderTest f("run_test");
    const std::string multi = "create table r (a int);\r\ninsert into r values (1);\r\nselect a from r";
    // The three statements go as one unsplit text that the dataset keeps as its sql. Its result
    // comes from the final select, so field a reads "1".
    Probe::DoSqlQuery(f->session, &Probe::ZQuery1(f->session), multi);
    EXPECT_EQ(f.logged(), (std::vector<std::string>{connectedTo("run_test"), "run_test : " + multi}));
    EXPECT_EQ(Probe::ZQuery1(f->session).connection(), &Probe::connection(f->session));
    EXPECT_EQ(Probe::ZQuery1(f->session).sql, multi);
    EXPECT_EQ(Probe::ZQuery1(f->session).asText("a"), "1");
    EXPECT_EQ(f->cxLabel1->text(), "Connected");

    // An update returns no rows, yet the dataset still counts as active, with zero fields.
    Probe::DoSqlQuery(f->session, &Probe::ZQuery3(f->session), "update r set a = 2");
    EXPECT_TRUE(Probe::ZQuery3(f->session).active());
    EXPECT_EQ(Probe::ZQuery3(f->session).fieldCount(), 0);

    // a failing text: raised to the caller, logged as refused, the dataset closed
    EXPECT_THROW(Probe::DoSqlQuery(f->session, &Probe::ZQuery3(f->session), "update no_such set a = 1"), db::DbError);
    EXPECT_FALSE(Probe::ZQuery3(f->session).active());
    EXPECT_EQ(f.logged().back(), "run_test : REFUSED (SQLSTATE 42P01): update no_such set a = 1 -- ERROR:  relation "
                                 "\"no_such\" does not exist\nLINE 1: update no_such set a = 1\n               ^");

    // A null dataset is not raised as an exception. It shows one box not marked as an error and
    // adds nothing to the log, which stays at four entries: connect, multi text, update, refused.
    Probe::DoSqlQuery(f->session, nullptr, "select 1");
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, "DoSqlQuery - nil query");
    EXPECT_FALSE(f.boxes[0].error);
    EXPECT_EQ(f.logged().size(), 4u);

    // Memo2 shows a multi-line text as one entry: only its first line is stamped.
    const QStringList lines = f->Memo2->toPlainText().split('\n');
    // The stamp is a date, a time to milliseconds and " -- ". One stamped line per log entry, but
    // more lines than entries, shows that the CRLFs of the multi text add unstamped lines.
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} -- ");
    EXPECT_EQ(lines.filter(stamp).size(), qsizetype(f->session.activityLog().entries().size()));
    EXPECT_GT(lines.size(), qsizetype(f->session.activityLog().entries().size()));
    // Splitting on '\n' leaves a trailing '\r' on lines of a CRLF text, so either form is
    // accepted.
    EXPECT_TRUE(lines.contains(QString("insert into r values (1);\r")) || lines.contains(QString("insert into r values (1);")));
}

// The load sends the advisory lock query first, then the table script as one request, the index,
// the toggle read, one update per matched toggle, and the final grid select. INVOICE_PREFIX does
// not match '%smtp%', so it gives no statement.
TEST(Load, SendsAndLogsExactlyTheseStatementsInOrder)
{
    makeDatabase("load_texts", false);
    adminExec("load_texts", "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
                            "(12, 'SMTP_PORT', '25'), (12, 'smtp_usessl', '-1'), (12, 'SMTP_SUBJECT', 'Today''s invoice'),"
                            "(12, 'INVOICE_PREFIX', 'INV');"
                            "insert into lysglb.mpy (fdid, description) values (12, 'Vantage')");
    FormUnderTest f("load_texts");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    const std::string script = crlfJoin({
        "drop table if exists smtp_stuff ;", "create table smtp_stuff ( ", "_entity integer, ", "_mpynaam varchar, ",
        "_update BOOLEAN default false , ", "SMTP_Host varchar, ", "SMTP_From varchar, ", "SMTP_Subject  varchar, ",
        "SMTP_Port VARCHAR, ", "SMTP_Username varchar, ", "SMTP_Password varchar, ", "SMTP_smtpAuth BOOLEAN, ",
        "SMTP_body varchar, ", "SMTP_UseSSL BOOLEAN, ", "SMTP_SSLType varchar, ", "SMTP_TLSType INTEGER, ",
        "SMTP_BCC varchar, ", "SMTP_ReplyTo varchar, ", "SMTP_ReplyToUSer BOOLEAN ", ");",
        "insert into smtp_stuff (_entity)",
        "select distinct entity  from lysglb.toggles where toggleid ilike '%smtp%' order by entity;",
        "update smtp_stuff set (_mpynaam) = ROW(description)", "from",
        "(select fdid,  description from lysglb.mpy) ss", "where _entity = fdid"});
    // The updates come in the order shown. The subject's quote is doubled. The boolean toggle
    // compares its integer with -1, with NULLIF turning an empty value into NULL and coalesce then
    // into 0.
    EXPECT_EQ(f.statements(), (std::vector<std::string>{
                                  "select pg_try_advisory_lock(1397576784, 1) as locked",
                                  script,
                                  "create index smtp_stuff_entity on smtp_stuff (_entity)",
                                  "select * from lysglb.toggles where toggleid ilike '%smtp%' order by entity, toggleid",
                                  "update smtp_stuff set SMTP_PORT = '25' where _entity = 12",
                                  "update smtp_stuff set SMTP_SUBJECT = 'Today''s invoice' where _entity = 12",
                                  "update smtp_stuff set SMTP_USESSL = coalesce(NULLIF('-1',$$$$)::INTEGER,0) = -1 "
                                  "where _entity = 12",
                                  "select * from smtp_stuff order by _entity;"}));
    EXPECT_EQ(f.logged().front(), connectedTo("load_texts"));
    // Only entity 12 has SMTP toggles, so the grid holds one row; its stored -1 reads back as
    // True.
    EXPECT_EQ(f->session.grid().recordCount(), 1);
    EXPECT_EQ(f->session.grid().asText("_mpynaam"), "Vantage");
    EXPECT_EQ(f->session.grid().asText("smtp_usessl"), "True");
    // The bar's maximum is the three toggle rows read. After the load it is back at 0 and hidden.
    EXPECT_EQ(f->cxProgressBar1->maximum(), 3);
    EXPECT_EQ(f->cxProgressBar1->value(), 0);
    EXPECT_FALSE(f->cxProgressBar1->isVisible());
    // The focused-record handler is attached again after the load, and the runner's dataset is
    // left at its end.
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
    EXPECT_TRUE(Probe::ZQuery1(f->session).eof());
}

TEST(Load, ReadsEveryToggleCaseIntoTheWorkingTable)
{
    makeDatabase("load_cases", false);
    // A 300-character body checks that a long value reaches the table whole.
    const std::string body(300, 'b');
    adminExec("load_cases",
              "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
              "(1, 'SMTP_HOST', 'upper'), (2, 'smtp_host', 'lower'), (3, 'Smtp_Host', 'mixed'),"
              "(4, 'SMTP_SMTPAUTH', '-1'), (5, 'SMTP_SMTPAUTH', '0'), (6, 'SMTP_SMTPAUTH', '1'),"
              "(7, 'SMTP_SMTPAUTH', ''), (8, 'SMTP_SMTPAUTH', null),"
              "(9, 'SMTP_SUBJECT', 'it''s; a: b? c\\d $$e$$'), (10, 'SMTP_BODY', '" + body + "'),"
              "(11, 'SMTP_TIMEOUT', '30'),"
              "(13, 'SMTP_PORT', '25'), (13, 'smtp_port', '26'),"
              "(14, 'SMTP_TLSType', ''), (15, 'smtp_tlstype', '3'), (16, 'SMTP_SSLTYPE', '2');"
              "insert into lysglb.mpy (fdid, description) values (1, 'One'), (99, 'No toggles')");
    FormUnderTest f("load_cases");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // NULL is coalesced to "<null>", so a missing value can be told apart from an empty one.
    auto cell = [&](int entity, const char* column) {
        return adminQueryOne("load_cases", std::string("select coalesce(") + column
                                               + "::text, '<null>') from smtp_stuff where _entity = "
                                               + std::to_string(entity));
    };
    // Toggle names match in any case. Only '-1' sets a boolean; '0', '1', '' and null all give
    // false. For 13, both spellings of SMTP_PORT are applied and '26' remains. An empty TLS type
    // stays NULL. SMTP_TIMEOUT matches no column, yet still creates entity 11's row. Entity 99 has
    // a name but no toggles, so it gets no row.
    const struct {
        int entity;
        const char* column;
        std::string value;
    } cases[] = {
        {1, "smtp_host", "upper"},      {2, "smtp_host", "lower"},   {3, "smtp_host", "mixed"},
        {1, "_mpynaam", "One"},         {2, "_mpynaam", "<null>"},   {1, "_update", "false"},
        {4, "smtp_smtpauth", "true"},   {5, "smtp_smtpauth", "false"}, {6, "smtp_smtpauth", "false"},
        {7, "smtp_smtpauth", "false"},  {8, "smtp_smtpauth", "false"}, {9, "smtp_subject", "it's; a: b? c\\d $$e$$"},
        {10, "smtp_body", body},        {11, "smtp_host", "<null>"}, {13, "smtp_port", "26"},
        {14, "smtp_tlstype", "<null>"}, {15, "smtp_tlstype", "3"},   {16, "smtp_ssltype", "2"},
        {1, "smtp_port", "<null>"},     {99, "_entity", "<no row>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell(c.entity, c.column), c.value) << c.entity << " " << c.column;
    EXPECT_EQ(adminQueryOne("load_cases", "select count(*) from smtp_stuff where _entity = 11"), "1");
    // The bar counts all 16 toggle rows read. The grid holds 15 rows: entities 1 to 11 and 13 to
    // 16.
    EXPECT_EQ(f->cxProgressBar1->maximum(), 16) << "every row read counts, matched or not";
    EXPECT_EQ(f->session.grid().recordCount(), 15);
    // the grid shows them in entity order
    for (int r = 1; r < f->session.grid().recordCount(); ++r)
        EXPECT_LT(std::stoi(f->session.grid().text(r - 1, 0)), std::stoi(f->session.grid().text(r, 0)));
}

// Each case starts from a fresh database. In the last case, a good load and an applied edit come
// first; then the toggles table is renamed and replaced by a view whose values raise an error.
TEST(Load, AFailureShowsTheErrorAndStillRestoresFocusFollowingAndTheBar)
{
    // The toggle read refused after a good load: the rebuild before it in the
    // same request is undone, so the table loaded before, and the work in it, stay.
    const char* unreadable =
        "alter table lysglb.toggles rename to toggles_stored;"
        "create function lysglb.unreadable(text) returns text language plpgsql stable as $$ begin "
        "raise exception 'the toggle values cannot be read now'; end $$;"
        "create view lysglb.toggles as select entity, toggleid, lysglb.unreadable(togglevalue) as togglevalue "
        "from lysglb.toggles_stored";
    const struct {
        const char* what;
        const char* setup;
        const char* afterAGoodLoad;  // what makes the second load fail, or nothing: the first fails
        // This is the start of the box text. The same words, without the "SQL Error: " prefix,
        // must also appear after " -- " in the refused log line.
        const char* errorStart;
        const char* sqlState;
        const char* refused;  // how the refused statement starts
    } cases[] = {
        {"no toggle table", "drop table lysglb.toggles cascade", nullptr,
         "SQL Error: ERROR:  relation \"lysglb.toggles\" does not exist", "42P01",
         "drop table if exists smtp_stuff"},  // the script, one request
        {"boolean yes", "insert into lysglb.toggles values (1, 'SMTP_USESSL', 'yes')", nullptr,
         "SQL Error: ERROR:  invalid input syntax for type integer: \"yes\"", "22P02",
         "update smtp_stuff set SMTP_USESSL = "},
        {"TLS abc", "insert into lysglb.toggles values (1, 'SMTP_HOST', 'h'), (1, 'SMTP_TLSType', 'abc')", nullptr,
         "SQL Error: ERROR:  invalid input syntax for type integer: \"abc\"", "22P02",
         "update smtp_stuff set SMTP_TLSType = NULLIF('abc',$$$$)::INTEGER where _entity = 1"},
        {"toggle read refused after a good load",
         "insert into lysglb.toggles values (1, 'SMTP_HOST', 'h1'), (2, 'SMTP_HOST', 'h2')", unreadable,
         "SQL Error: ERROR:  the toggle values cannot be read now", "P0001", "drop table if exists smtp_stuff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeDatabase("load_fail", false);
        adminExec("load_fail", c.setup);
        FormUnderTest f("load_fail");
        std::string table;
        if (c.afterAGoodLoad) {
            f.load();
            ASSERT_TRUE(f.boxes.empty()) << f.lastError();
            // Focuses entity 2, types "work" and applies it with button 3, giving the table an
            // edit the failed reload must keep. The table's oid is saved to show afterwards that
            // it is the same table.
            f.focusRow(f.rowOfEntity(2));
            f->LabeledEdit1->setText("work");
            f->cxButton3->click();
            ASSERT_TRUE(f.boxes.empty()) << f.lastError();
            table = adminQueryOne("load_fail", "select 'smtp_stuff'::regclass::oid");
            adminExec("load_fail", c.afterAGoodLoad);
        }
        f.load();
        // rfind with position 0 returning 0 is a starts-with test.
        EXPECT_EQ(f.lastError().rfind(c.errorStart, 0), 0u) << f.lastError();
        EXPECT_EQ(f.boxes.size(), 1u);
        EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
        // isVisibleTo against the form checks that the bar was hidden by the code, not merely
        // because the window is not shown.
        EXPECT_FALSE(f->cxProgressBar1->isVisibleTo(&*f));
        // the grid shows what the working table holds
        const std::string rows = adminQueryOne(
            "load_fail", "select case when to_regclass('smtp_stuff') is null then 0 else "
                         "(xpath('/row/c/text()', query_to_xml('select count(*) as c from smtp_stuff', false, true, '')))[1]::text::int end");
        EXPECT_EQ(std::to_string(f->v_query->model()->rowCount()), rows);
        EXPECT_EQ(f->cxLabel2->text().isEmpty(), rows == "0");
        // The Log shows where the load stopped: the refused statement, after
        // those of its transaction that were rolled back, then those sent again.
        const auto logged = f.statements();
        // The first REFUSED entry marks where the load stopped.
        const auto refused = std::find_if(logged.begin(), logged.end(),
                                          [](const std::string& s) { return s.starts_with("REFUSED ("); });
        ASSERT_NE(refused, logged.end());
        EXPECT_EQ(refused->rfind("REFUSED (SQLSTATE " + std::string(c.sqlState) + "): " + c.refused, 0), 0u)
            << *refused;
        // Pointer arithmetic skips the "SQL Error: " prefix of errorStart, leaving the server's
        // own words.
        const std::string words = c.errorStart + std::string("SQL Error: ").size();
        EXPECT_NE(refused->find(" -- " + words), std::string::npos) << *refused;
        // The entries logged as rolled back before the refusal must be exactly the statements
        // logged after it, in the same order.
        std::vector<std::string> rolledBack;
        for (auto s = logged.begin(); s != refused; ++s)
            if (s->starts_with("ROLLED BACK: "))
                rolledBack.push_back(s->substr(std::string("ROLLED BACK: ").size()));
        EXPECT_EQ(std::vector<std::string>(refused + 1, logged.end()), rolledBack);
        // "abc" is the bad TLS value. It may appear only in a rolled-back entry or in the refused
        // one, never as a statement that took effect.
        for (const auto& s : logged)
            EXPECT_TRUE(s.find("abc") == std::string::npos || s.starts_with("ROLLED BACK: ") || &s == &*refused)
                << "logged as if it took effect: " << s;
        if (c.afterAGoodLoad) {
            // The failed reload left the earlier table in place: same oid, and entity 2 still
            // holds "work" in both the table and the grid.
            EXPECT_EQ(adminQueryOne("load_fail", "select 'smtp_stuff'::regclass::oid"), table) << "the same table";
            EXPECT_EQ(adminQueryOne("load_fail", "select smtp_host from smtp_stuff where _entity = 2"), "work");
            EXPECT_EQ(f->v_query->model()->index(f.rowOfEntity(2), 3).data().toString(), "work");
        }
    }
}

// On the demo data the grid must hold one row for each distinct entity with an SMTP toggle.
TEST(Load, TheDemoDatabaseGivesOneRowPerCompanyWithSmtpToggles)
{
    makeDatabase("load_demo", true);
    FormUnderTest f("load_demo");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    const std::string expected = adminQueryOne(
        "load_demo", "select count(distinct entity) from lysglb.toggles where toggleid ilike '%smtp%'");
    EXPECT_EQ(std::to_string(f->v_query->model()->rowCount()), expected);
    const std::string body = adminQueryOne("load_demo", "select togglevalue from lysglb.toggles where entity = 1 and toggleid = 'SMTP_BODY'");
    // The body is required to exceed 255 characters, so the memo must show more than that many.
    ASSERT_GT(body.size(), 255u);
    // Focusing 2 and then 1 makes the focus change fire for entity 1 even if it was already
    // focused.
    f.focusRow(f.rowOfEntity(2));
    f.focusRow(f.rowOfEntity(1));
    EXPECT_EQ(f->memBody->toPlainText().toStdString(), body);
}
