// The session alone, without a window: every operation the window offers,
// against the test cluster, with the log the Log tab would show.
#include "editing/session.h"
#include "db/errors.h"
#include "test_server.h"

#include <gtest/gtest.h>

using namespace testing_support;
using settings::Setting;

namespace {

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeDatabase("session_test", true); }

    void SetUp() override
    {
        // Every case starts from the seeded store.
        const std::string seed = readFile(SMTPTEST_SAMPLE_DIR "/seed.sql");
        adminExec("session_test", "delete from lysglb.toggles; " + seed.substr(seed.find("insert into lysglb.toggles")));
        s.setConfigBox({"postgresql", "127.0.0.1", "session_test", "postgres", "pinecrest",
                        std::to_string(testServer().port)});
        ASSERT_EQ(s.claimWorkingTable(), std::nullopt) << "no other copy works on it";
        s.GetSmtpSettings(progress);
        from = s.activityLog().entries().size();
    }

    // What ran since the load, without stamps and the "<db> : " prefix.
    std::vector<std::string> statements() const
    {
        std::vector<std::string> out;
        const auto& entries = s.activityLog().entries();
        for (std::size_t i = from; i < entries.size(); ++i)
            out.push_back(entries[i].substr(27 + std::string("session_test : ").size()));
        return out;
    }
    std::string stored(int entity, const std::string& id) const
    {
        return adminQueryOne("session_test", "select togglevalue from lysglb.toggles where entity = "
                                                 + std::to_string(entity) + " and toggleid ilike '" + id + "'");
    }
    // The editors as the focus handler fills them from the grid's row of `entity`.
    editing::EditorValues focusOn(int entity)
    {
        s.moveGridTo(editing::rowOfEntity(s.grid(), entity));
        auto row = s.currentRow();
        s.focus().filled(row.entity, row.stored, row.fill.values);
        return row.fill.values;
    }
    void tick(std::initializer_list<int> entities) { s.tickCompanies(entities, true); }

    editing::Session s;
    settings::LoadProgress progress{[](int) {}, [](int) {}};
    std::size_t from = 0;
};

}  // namespace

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
    s.applyToCurrent(editing::ApplyKind::ServerSettings, editors);
    EXPECT_EQ(adminQueryOne("session_test", "select smtp_host || '/' || smtp_port from smtp_stuff where _entity = 7"),
              "relay.example/587");

    tick({1, 2});
    editors[settings::From] = "new@example.org";
    editors.yn[0] = true;  // From only
    s.applyToTicked(editing::ApplyKind::DefaultValues, editors);
    EXPECT_EQ(adminQueryOne("session_test", "select string_agg(_entity || '=' || smtp_from, ',' order by _entity) "
                                            "from smtp_stuff where smtp_from = 'new@example.org'"),
              "1=new@example.org,2=new@example.org");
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
        const std::string mark = std::to_string(++n);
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
            EXPECT_EQ(s.activityLog().entries().size(), logged);
            EXPECT_FALSE(s.pendingEdits().empty());
            editors.yn[0] = true;  // From
        }
        c.apply(s, editors);
        EXPECT_TRUE(s.pendingEdits().empty());
        EXPECT_EQ(adminQueryOne("session_test", "select _mpynaam from smtp_stuff where _entity = 9"), "Renamed" + mark);
        // The grid shows what the apply wrote, without being asked to re-read.
        const bool defaults = c.kind == ApplyKind::DefaultValues;
        EXPECT_EQ(s.grid().text(editing::rowOfEntity(s.grid(), 7), s.grid().fieldIndex(defaults ? "smtp_from" : "smtp_host")),
                  defaults ? editors[settings::From] : editors[settings::Host]);
    }
}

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
    EXPECT_EQ(editing::summaryLine(preview), "1 company ticked: 1 changes 1 setting")
        << "the settings the company lacks stay absent";
    EXPECT_EQ(stored(18, "smtp_port"), "25") << "nothing written by the preview";

    s.writeBack(planned, preview);
    EXPECT_EQ(stored(18, "smtp_port"), "2525");
    EXPECT_EQ(stored(18, "smtp_host"), "smtp.quillfeatherbooks.co.uk") << "untouched, byte for byte";
}
