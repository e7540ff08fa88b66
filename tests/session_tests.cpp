// The session alone, without a window: every operation the window offers,
// against the test cluster, with the log the Log tab would show.
#include "editing/session.h"
#include "db/errors.h"
#include "settings/load_statements.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;
using settings::Setting;

namespace {

// The database is made once for the suite; each case resets the toggle store, connects, claims the
// working table and loads, then sets `from` so that statements() shows only what the case itself
// ran.
class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeDatabase("session_test", true); }

    void SetUp() override
    {
        // Every case starts from the seeded store.
        const std::string seed = readFile(SMTPTEST_SAMPLE_DIR "/seed.sql");
        // Only the part of seed.sql from its first toggle insert onward runs, after the table is
        // emptied; if the seed lacked that text, find would return npos and substr would throw
        // std::out_of_range.
        adminExec("session_test", "delete from lysglb.toggles; " + seed.substr(seed.find("insert into lysglb.toggles")));
        s.setConfigBox({"postgresql", "127.0.0.1", "session_test", "postgres", "pinecrest",
                        std::to_string(testServer().port)});
        // A value here means the claim failed, and any later step could then act on a table that
        // another session is also working on.
        ASSERT_EQ(s.claimWorkingTable(), std::nullopt) << "no other copy works on it";
        s.GetSmtpSettings(progress);
        // Marks the end of the log after the load, so the connect, lock and load lines are outside
        // statements().
        from = s.activityLog().entries().size();
    }

    // What ran since the load, without stamps and the "<db> : " prefix.
    std::vector<std::string> statements() const
    {
        // A log entry begins with a 23-character stamp and " -- ", 27 characters in all:
        // "2024-03-05 09:07:05.042 -- session_test : select 1" yields "select 1". Entries without
        // the prefix at that offset, such as the connect line, are skipped.
        const std::string prefix = "session_test : ";
        std::vector<std::string> out;
        const auto& entries = s.activityLog().entries();
        for (std::size_t i = from; i < entries.size(); ++i)
            if (entries[i].compare(27, prefix.size(), prefix) == 0)
                out.push_back(entries[i].substr(27 + prefix.size()));
        return out;
    }
    // ilike matches the id regardless of case, so "smtp_port" finds the toggle stored as
    // "SMTP_PORT".
    std::string stored(int entity, const std::string& id) const
    {
        return adminQueryOne("session_test", "select togglevalue from lysglb.toggles where entity = "
                                                 + std::to_string(entity) + " and toggleid ilike '" + id + "'");
    }
    // The editors as the focus handler fills them from the grid's row of `entity`.
    editing::EditorValues focusOn(int entity)
    {
        // Moves the grid to the entity's row and hands that row's values to focus().filled, as the
        // focus handler does; the values it returns are what a test edits and then passes to an
        // apply.
        s.moveGridTo(editing::rowOfEntity(s.grid(), entity));
        auto row = s.currentRow();
        s.focus().filled(row.entity, row.stored, row.fill.values);
        return row.fill.values;
    }
    void tick(std::initializer_list<int> entities) { s.tickCompanies(entities, true); }

    editing::Session s;
    // Both callbacks ignore their argument: these tests check only the log and the database, not
    // progress.
    settings::LoadProgress progress{[](int) {}, [](int) {}};
    std::size_t from = 0;
};

}  // namespace

// Runs on the state SetUp left: the seed has 11 companies, and the log begins with the connect
// line and the advisory-lock attempt and ends with the grid's select.
TEST_F(SessionTest, LoadsOneRowPerCompanyAndLogsWhatRan)
{
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(s.grid().recordCount(), 11);
    const auto& entries = s.activityLog().entries();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_NE(entries[0].find("Connected To : session_test (host 127.0.0.1"), std::string::npos);
    EXPECT_NE(entries[1].find("session_test : select pg_try_advisory_lock"), std::string::npos);
    EXPECT_NE(entries.back().find("session_test : select * from smtp_stuff order by _entity;"), std::string::npos);
    EXPECT_TRUE(s.tickedRows().empty());
}

// Ticks are stored in smtp_stuff's _update column: checkAll updates every row, tickOnly sets the
// column from a membership test, and each editCell updates one row keyed by _entity, with nullopt
// sent as NULL.
TEST_F(SessionTest, TicksAndGridEditsGoThroughTheRunner)
{
    s.checkAll(true);
    EXPECT_EQ(s.tickedRows().size(), 11u);
    s.tickOnly({3, 9});
    const auto rows = s.tickedRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].entity, 3);
    EXPECT_EQ(rows[0].settings[settings::Host], "smtp.kestrelbyrne.ie");
    EXPECT_EQ(rows[1].mpynaam, "Ostrander Clinic");

    const int row = editing::rowOfEntity(s.grid(), 5);
    s.editCell(row, s.grid().fieldIndex("_update"), "t");
    s.editCell(row, s.grid().fieldIndex("_mpynaam"), std::nullopt);
    EXPECT_EQ(statements(), (std::vector<std::string>{
                                "update smtp_stuff set _update = $$t$$;",
                                "update smtp_stuff set _update = (_entity in (3, 9));",
                                "update smtp_stuff set _update = 't' where _entity = 5",
                                "update smtp_stuff set _mpynaam = NULL where _entity = 5",
                            }));
    // 3 and 9 come from tickOnly and 5 from the cell edit, so the grid edit was written after the
    // ticks, not replaced by them.
    EXPECT_EQ(adminQueryOne("session_test", "select string_agg(_entity::text, ',' order by _entity) from smtp_stuff "
                                            "where _update"),
              "3,5,9");
    EXPECT_EQ(adminQueryOne("session_test", "select coalesce(_mpynaam, '<null>') from smtp_stuff where _entity = 5"),
              "<null>");
}

TEST_F(SessionTest, AGridEditNotWrittenIsWrittenByTheNextActionUnlessALoadComesFirst)
{
    const int row = editing::rowOfEntity(s.grid(), 9);
    const int name = s.grid().fieldIndex("_mpynaam");
    const auto description = [] {
        return adminQueryOne("session_test", "select _mpynaam from smtp_stuff where _entity = 9");
    };
    // With the link cut, editCell throws but keeps the edit. The action that follows succeeds and
    // writes it ("Renamed"); when a load comes first, the rebuilt table drops it and the store's
    // "Ostrander Clinic" stays. In both cases the pending list ends up empty.
    for (const bool loadFirst : {false, true}) {
        SCOPED_TRACE(loadFirst ? "load first" : "an action first");
        cutLink("session_test");
        EXPECT_THROW(s.editCell(row, name, "Renamed"), db::DbError);
        EXPECT_FALSE(s.pendingEdits().empty()) << "kept until it is written";
        if (loadFirst)
            s.GetSmtpSettings(progress);  // it belonged to the table the load replaces
        s.checkAll(false);
        EXPECT_EQ(description(), loadFirst ? "Ostrander Clinic" : "Renamed");
        EXPECT_TRUE(s.pendingEdits().empty());
    }
}

TEST_F(SessionTest, AppliesToTheFocusedAndTheTickedCompanies)
{
    auto editors = focusOn(7);
    editors[settings::Host] = "relay.example";
    // Only the host changes; port 587 is the value already in the focused row and is written back
    // unchanged.
    s.applyToCurrent(editing::ApplyKind::ServerSettings, editors);
    EXPECT_EQ(adminQueryOne("session_test", "select smtp_host || '/' || smtp_port from smtp_stuff where _entity = 7"),
              "relay.example/587");

    tick({1, 2});
    editors[settings::From] = "new@example.org";
    editors.yn[0] = true;  // From only
    s.applyToTicked(editing::ApplyKind::DefaultValues, editors);
    // Only the ticked companies 1 and 2 get the new From, not the focused company 7; yn[0] selects
    // From alone.
    EXPECT_EQ(adminQueryOne("session_test", "select string_agg(_entity || '=' || smtp_from, ',' order by _entity) "
                                            "from smtp_stuff where smtp_from = 'new@example.org'"),
              "1=new@example.org,2=new@example.org");
    // With no Y/N box set there is nothing to apply, so the call throws DbError.
    editors.yn = {};
    EXPECT_THROW(s.applyToTicked(editing::ApplyKind::DefaultValues, editors), db::DbError);
}

TEST_F(SessionTest, EveryApplyPathChecksFirstWritesPendingEditsAndReReadsTheGrid)
{
    using editing::ApplyKind;
    using Apply = std::function<void(editing::Session&, const editing::EditorValues&)>;
    struct Case {
        const char* what;
        ApplyKind kind;
        Apply apply;
    };
    // Five ways to apply, three of them DefaultValues, each run against entity 7 with the same
    // pending-edit setup, so each must write the edit and refresh the grid by itself.
    const Case cases[] = {
        {"ApplyAllSettings", ApplyKind::AllSettings, [](auto& s, const auto& e) { s.ApplyAllSettings(7, e); }},
        {"ApplyServerSettings", ApplyKind::ServerSettings, [](auto& s, const auto& e) { s.ApplyServerSettings(7, e); }},
        {"ApplyDefaultValues", ApplyKind::DefaultValues, [](auto& s, const auto& e) { s.ApplyDefaultValues(7, e); }},
        {"applyToCurrent", ApplyKind::DefaultValues,
         [](auto& s, const auto& e) { s.applyToCurrent(ApplyKind::DefaultValues, e); }},
        {"applyToTicked", ApplyKind::ServerSettings,
         [](auto& s, const auto& e) { s.applyToTicked(ApplyKind::ServerSettings, e); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case number goes into the host, the From and the renamed text, so a value left over
        // from an earlier case cannot pass this one.
        const std::string mark = std::to_string(++n);
        // Reloads first, which also drops any pending edit left by the previous case.
        s.GetSmtpSettings(progress);
        tick({7});
        auto editors = focusOn(7);
        editors[settings::Host] = "relay" + mark + ".example";
        editors[settings::From] = "from" + mark + "@example.org";
        // A grid edit the link refused: written before the apply.
        cutLink("session_test");
        EXPECT_THROW(s.editCell(editing::rowOfEntity(s.grid(), 9), s.grid().fieldIndex("_mpynaam"), "Renamed" + mark),
                     db::DbError);
        if (c.kind == ApplyKind::DefaultValues) {
            // Nothing to apply: refused before anything is sent, the edit too.
            const std::size_t logged = s.activityLog().entries().size();
            try {
                c.apply(s, editors);
                ADD_FAILURE() << "applied with no Y/N box ticked";
            } catch (const db::DbError& e) {
                EXPECT_EQ(e.what(), std::string(editing::kNoDefaultChosen));
            }
            // An unchanged log size shows the refusal happened before any statement was sent, so
            // the pending edit is still there for the successful apply below.
            EXPECT_EQ(s.activityLog().entries().size(), logged);
            EXPECT_FALSE(s.pendingEdits().empty());
            editors.yn[0] = true;  // From
        }
        c.apply(s, editors);
        EXPECT_TRUE(s.pendingEdits().empty());
        EXPECT_EQ(adminQueryOne("session_test", "select _mpynaam from smtp_stuff where _entity = 9"), "Renamed" + mark);
        // The grid shows what the apply wrote, without being asked to re-read.
        const bool defaults = c.kind == ApplyKind::DefaultValues;
        // DefaultValues cases write smtp_from; the others write smtp_host.
        EXPECT_EQ(s.grid().text(editing::rowOfEntity(s.grid(), 7), s.grid().fieldIndex(defaults ? "smtp_from" : "smtp_host")),
                  defaults ? editors[settings::From] : editors[settings::Host]);
    }
}

// The port is changed through an apply, which updates the working table; only writeBack sends it
// to the toggle store.
TEST_F(SessionTest, TheWriteBackPreviewsThenWritesTheTickedCompanies)
{
    auto editors = focusOn(18);
    editors[settings::Port] = "2525";
    s.applyToCurrent(editing::ApplyKind::AllSettings, editors);
    tick({18});

    const auto planned = s.plannedWriteBack();
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].entity, 18);
    const auto preview = s.previewWriteBack(planned);
    // Only the port differs from the store; settings company 18 has no toggle for are not counted
    // as changes.
    EXPECT_EQ(editing::summaryLine(preview), "1 company ticked: 1 changes 1 setting")
        << "the settings the company lacks stay absent";
    EXPECT_EQ(stored(18, "smtp_port"), "25") << "nothing written by the preview";

    s.writeBack(planned, preview);
    EXPECT_EQ(stored(18, "smtp_port"), "2525");
    EXPECT_EQ(stored(18, "smtp_host"), "smtp.quillfeatherbooks.co.uk") << "untouched, byte for byte";
}

namespace {

// The Log of a failed operation: what took effect before, the statements of
// the refused transaction (rolled back), the refused one, and what took
// effect after it (those sent again).
struct Stopped {
    // The lines marked rolled back, with "ROLLED BACK: " removed.
    std::vector<std::string> rolledBack;
    // The whole refused line, prefix included.
    std::string refused;
    // Every line after the refused one, unchanged.
    std::vector<std::string> after;
};

// Skips to the first rolled-back or refused line, takes the rolled-back lines that follow, then
// the next line as refused and the rest as after. For {"x", "ROLLED BACK: a", "REFUSED (...): b",
// "a"} this gives rolledBack {"a"}, refused "REFUSED (...): b" and after {"a"}; with no marked
// lines all three are empty.
Stopped whereItStopped(const std::vector<std::string>& lines)
{
    Stopped s;
    auto line = lines.begin();
    while (line != lines.end() && !line->starts_with("ROLLED BACK: ") && !line->starts_with("REFUSED ("))
        ++line;
    for (; line != lines.end() && line->starts_with("ROLLED BACK: "); ++line)
        s.rolledBack.push_back(line->substr(std::string("ROLLED BACK: ").size()));
    if (line != lines.end())
        s.refused = *line++;
    s.after.assign(line, lines.end());
    return s;
}

}  // namespace

// A failed load or write-back shows in the Log where it stopped: the refused
// statement, masked, after those rolled back with it, then those sent again
// that took effect.
TEST_F(SessionTest, AFailedLoadOrWriteBackShowsInTheLogWhereItStopped)
{
    // A RAISE EXCEPTION without an error code has SQLSTATE P0001; the trigger refuses any toggle
    // update for company 9 only.
    adminExec("session_test", "create or replace function lysglb.refuse() returns trigger language plpgsql as $$ begin "
                              "raise exception 'company % is locked', new.entity; end $$;"
                              "drop trigger if exists refuse on lysglb.toggles;"
                              "create trigger refuse before update on lysglb.toggles for each row "
                              "when (new.entity = 9) execute function lysglb.refuse()");
    tick({3, 9, 18});
    const auto planned = s.plannedWriteBack();
    const auto preview = s.previewWriteBack(planned);
    // Reset after the preview, so statements() holds only what the write-back ran.
    from = s.activityLog().entries().size();
    try {
        s.writeBack(planned, preview);
        ADD_FAILURE() << "company 9 refuses";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.sqlState(), "P0001");
        EXPECT_EQ(e.statement(), "select lysglb.update_toggles(9, 'smtp_host', 'smtp.ostranderclinic.nl');");
        EXPECT_NE(std::string(e.what()).find("Stopped at company 9"), std::string::npos) << e.what();
    }
    Stopped w = whereItStopped(statements());
    ASSERT_FALSE(w.rolledBack.empty());
    EXPECT_EQ(w.rolledBack.front().rfind("do $$begin if 'smtp_stuff'::regclass", 0), 0u) << "the guard first";
    EXPECT_EQ(w.rolledBack.back(), "select lysglb.update_toggles(3, 'smtp_tlstype', '2');");
    EXPECT_NE(std::find(w.rolledBack.begin(), w.rolledBack.end(),
                        "select lysglb.update_toggles(3, 'smtp_password', '********');"),
              w.rolledBack.end())
        << "masked like every line";
    EXPECT_EQ(w.refused, "REFUSED (SQLSTATE P0001): select lysglb.update_toggles(9, 'smtp_host', "
                         "'smtp.ostranderclinic.nl'); -- ERROR:  company 9 is locked\n"
                         "CONTEXT:  PL/pgSQL function lysglb.refuse() line 1 at RAISE\n"
                         "SQL statement \"update lysglb.toggles\n"
                         "       set togglevalue = v_value,\n"
                         "           changed_at  = now(),\n"
                         "           changed_by  = current_user\n"
                         "     where entity = p_entity\n"
                         "       and upper(toggleid) = upper(p_name)\"\n"
                         "PL/pgSQL function lysglb.update_toggles(integer,text,text) line 14 at SQL statement");
    // Only the guard and company 3 run again: company 18 comes after the refused company 9 and is
    // not sent.
    EXPECT_EQ(w.after, w.rolledBack) << "the guard and company 3 again, this time for good";
    EXPECT_EQ(stored(3, "smtp_usessl"), "0") << "company 3 written (its 1 reads as false)";
    adminExec("session_test", "drop trigger refuse on lysglb.toggles");

    // A load refused at one toggle's update: the same picture.
    adminExec("session_test", "update lysglb.toggles set togglevalue = 'yes' where entity = 9 and toggleid = "
                              "'SMTP_USESSL'");
    from = s.activityLog().entries().size();
    EXPECT_THROW(s.GetSmtpSettings(progress), db::DbError);
    const auto lines = statements();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("drop table if exists smtp_stuff", 0), 0u) << "the rebuild took effect";
    w = whereItStopped(lines);
    EXPECT_EQ(w.refused.rfind("REFUSED (SQLSTATE 22P02): update smtp_stuff set SMTP_USESSL = ", 0), 0u) << w.refused;
    EXPECT_NE(w.refused.find(" where _entity = 9 -- ERROR:  invalid input syntax for type integer: \"yes\""),
              std::string::npos)
        << w.refused;
    EXPECT_FALSE(w.rolledBack.empty());
    EXPECT_EQ(w.after, w.rolledBack) << "the toggles before it, sent again";
    EXPECT_NE(std::find(w.after.begin(), w.after.end(),
                        "update smtp_stuff set SMTP_PASSWORD = '********' where _entity = 3"),
              w.after.end());
    // The masking holds on every line, so the string "K3strel" must not appear in any of them.
    for (const auto& line : lines)
        EXPECT_EQ(line.find("K3strel"), std::string::npos) << line;
}

// The working table's guard is told apart by its SQLSTATE: a refusal whose
// words happen to be the guard's is another company's failure, and the
// companies before it are written.
TEST_F(SessionTest, TheRebuiltTableIsToldByItsSqlStateNotByItsWords)
{
    // Company 9's host is set to the text of the guard's own message, and the trigger repeats that
    // value in its error, so the refusal reads like the guard's but carries P0001.
    const std::string words(settings::kTableRebuilt);
    adminExec("session_test",
              "update smtp_stuff set smtp_host = '" + words + "' where _entity = 9;"
              "create or replace function lysglb.refuse() returns trigger language plpgsql as $$ begin "
              "raise exception 'not a host name: %', new.togglevalue; end $$;"
              "drop trigger if exists refuse on lysglb.toggles;"
              "create trigger refuse before update on lysglb.toggles for each row "
              "when (new.entity = 9 and upper(new.toggleid) = 'SMTP_HOST') execute function lysglb.refuse()");
    // Re-reads the grid so the write-back plans from the host just changed in smtp_stuff.
    s.refreshGrid();
    tick({3, 9});
    auto planned = s.plannedWriteBack();
    // Returns the caught DbError, or one made from "<no error>" when nothing throws, so each phase
    // can check one value; each call previews again, using the plan made once above.
    auto attempt = [&] {
        try {
            s.writeBack(planned, s.previewWriteBack(planned));
        } catch (const db::DbError& e) {
            return e;
        }
        return db::DbError("<no error>");
    };
    db::DbError e = attempt();
    EXPECT_EQ(e.sqlState(), "P0001");
    EXPECT_NE(std::string(e.what()).find("not a host name: " + words), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Stopped at company 9"), std::string::npos) << e.what();
    EXPECT_EQ(stored(3, "smtp_usessl"), "0") << "company 3 was written (its 1 reads as false), as the message says";
    adminExec("session_test", "drop trigger refuse on lysglb.toggles");

    // Another copy rebuilt the table: the guard's own state, nothing written.
    adminExec("session_test", "update lysglb.toggles set togglevalue = '1' where entity = 3 and "
                              "toggleid = 'smtp_UseSSL';"
                              "alter table smtp_stuff rename to smtp_stuff_old;"
                              "create table smtp_stuff as select * from smtp_stuff_old; drop table smtp_stuff_old");
    from = s.activityLog().entries().size();
    e = attempt();
    EXPECT_EQ(e.sqlState(), settings::kTableRebuiltState);
    EXPECT_EQ(std::string(e.what()).rfind("The working table smtp_stuff was rebuilt by another session", 0), 0u)
        << e.what();
    // Still '1': the guard refused before any company was written, unlike the first phase, where
    // company 3 was written.
    EXPECT_EQ(stored(3, "smtp_usessl"), "1") << "nothing written";
    const auto lines = statements();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("REFUSED (SQLSTATE SMT01): do $$begin if 'smtp_stuff'::regclass", 0), 0u)
        << lines.back();
}
