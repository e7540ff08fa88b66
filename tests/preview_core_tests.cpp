// The write-back preview's comparison, texts and undo script.
#include "test_server.h"
#include "editing/write_back_preview.h"

#include <gtest/gtest.h>


using editing::PlannedCompany;
using editing::StoredToggle;
using namespace std::string_literals;

namespace {

// A NULL togglevalue, as opposed to an empty string.
std::optional<std::string> null() { return std::nullopt; }

// One company, one setting sent against what the store holds.
editing::WriteBackPreview one(const std::vector<StoredToggle>& stored, const std::string& name,
                              const std::string& sent)
{
    // Entity 1, described as Acme, sends one setting; rows of the store for other entities must
    // not count.
    return editing::previewWriteBack({{1, "Acme", {{name, sent}}}}, stored);
}

}  // namespace

TEST(PreviewComparison, ReadsTheStoreAsTheLoadDoes)
{
    // Each case is one stored toggle against one sent setting: ids match in any letter case, but
    // text values compare exactly, as SMTP_SUBJECT, SMTP_USERNAME and SMTP_BODY show with quotes,
    // backslashes and CR LF left as stored. Boolean toggles read -1, even with spaces around it,
    // as True and anything else, including 0, 1, empty and NULL, as False; SMTP_TLSType reads 02
    // as 2, while SMTP_SSLTYPE compares as text.
    const struct {
        const char* id;
        std::optional<std::string> stored;  // ignored when id is null: no toggle
        const char* name;
        const char* sent;
        bool changed;
        // What the preview shows as the old value: the value as read, so a NULL shows as empty and
        // -1 as True; nullopt when no toggle matched.
        std::optional<std::string> oldShown;
    } cases[] = {
        {"SMTP_HOST", "a", "smtp_host", "a", false, {}},
        {"SMTP_HOST", "a", "smtp_host", "b", true, "a"},
        {"Smtp_Host", "a", "smtp_host", "a", false, {}},
        {"smtp_host", "a", "SMTP_HOST", "A", true, "a"},
        {nullptr, {}, "smtp_host", "a", true, std::nullopt},
        {nullptr, {}, "smtp_host", "", true, std::nullopt},
        {"SMTP_HOSTNAME", "a", "smtp_host", "a", true, std::nullopt},
        {"SMTP_USESSL", "-1", "smtp_usessl", "True", false, {}},
        {"SMTP_USESSL", "-1", "smtp_usessl", "False", true, "True"},
        {"SMTP_USESSL", "0", "smtp_usessl", "False", false, {}},
        {"SMTP_USESSL", "1", "smtp_usessl", "False", false, {}},
        {"smtp_UseSSL", "1", "smtp_usessl", "True", true, "False"},
        {"SMTP_SMTPAUTH", "", "smtp_smtpauth", "False", false, {}},
        {"SMTP_SMTPAUTH", "", "smtp_smtpauth", "True", true, "False"},
        {"SMTP_REPLYTOUSER", null(), "smtp_replytouser", "False", false, {}},
        {"SMTP_REPLYTOUSER", null(), "smtp_replytouser", "True", true, "False"},
        {"SMTP_REPLYTOUSER", " -1 ", "smtp_replytouser", "True", false, {}},
        {"SMTP_REPLYTOUSER", "-1", "smtp_replytouser", "", true, "True"},
        {"SMTP_BCC", null(), "smtp_bcc", "", false, {}},
        {"SMTP_BCC", null(), "smtp_bcc", "x", true, ""},
        {"SMTP_BCC", "", "smtp_bcc", "x", true, ""},
        {"SMTP_TLSType", "02", "smtp_tlstype", "2", false, {}},
        {"smtp_tlstype", "", "smtp_tlstype", "", false, {}},
        {"SMTP_TLSType", null(), "smtp_tlstype", "", false, {}},
        {"SMTP_TLSType", "2", "smtp_tlstype", "", true, "2"},
        {"SMTP_SSLTYPE", "02", "smtp_ssltype", "2", true, "02"},
        {"SMTP_SUBJECT", "O'Brien's", "smtp_subject", "O'Brien's", false, {}},
        {"SMTP_USERNAME", "dom\\user", "smtp_username", "dom\\\\user", true, "dom\\user"},
        {"SMTP_BODY", "a\r\nb", "smtp_body", "a\nb", true, "a\r\nb"},
    };
    for (const auto& c : cases) {
        // Entity 1's SMTP_PORT is never sent and entity 2's SMTP_HOST belongs to another company,
        // so neither may yield a change in any case.
        std::vector<StoredToggle> stored{{1, "SMTP_PORT", "25"}, {2, "SMTP_HOST", "elsewhere"}};
        if (c.id)
            stored.push_back({1, c.id, c.stored});
        const auto p = one(stored, c.name, c.sent);
        // Names the case in failure messages, with NULL for a null stored value.
        const std::string label = std::string(c.id ? c.id : "(no toggle)") + " = "
                                + (c.id ? c.stored.value_or("NULL") : "") + ", sent " + c.name + " = " + c.sent;
        ASSERT_EQ(p.companies.size(), 1u) << label;
        const auto& changes = p.companies[0].changes;
        // A changed case yields exactly one change and one counted setting, an unchanged one
        // neither.
        ASSERT_EQ(changes.size(), c.changed ? 1u : 0u) << label;
        EXPECT_EQ(p.changedSettings, c.changed ? 1 : 0) << label;
        if (!c.changed)
            continue;
        EXPECT_EQ(changes[0].name, c.name) << label;
        EXPECT_EQ(changes[0].oldShown, c.oldShown) << label;
        EXPECT_EQ(changes[0].newValue, c.sent) << label;
        // None of these names is a password, so none is marked.
        EXPECT_FALSE(changes[0].password) << label;
    }
}

TEST(PreviewComparison, MarksPasswordsAndKeepsTheRawStoreForTheUndo)
{
    // Company 4 sends four settings: a password that differs, smtp_usessl False against a stored 1
    // that reads as False, an empty BCC against NULL, and smtp_from, which the store lacks.
    const auto p = editing::previewWriteBack(
        {{4, std::nullopt, {{"smtp_password", "new"}, {"smtp_usessl", "False"}, {"smtp_bcc", ""}, {"smtp_from", "f"}}}},
        {{4, "SMTP_PASSWORD", "old"}, {4, "Smtp_UseSSL", "1"}, {4, "SMTP_BCC", null()}});
    ASSERT_EQ(p.companies.size(), 1u);
    const auto& c = p.companies[0];
    ASSERT_EQ(c.changes.size(), 2u);
    // A changed password is marked and still carries its old value.
    EXPECT_TRUE(c.changes[0].password);
    EXPECT_EQ(c.changes[0].oldShown, "old");
    EXPECT_EQ(c.changes[1].name, "smtp_from");
    EXPECT_FALSE(c.changes[1].oldShown);
    // Unchanged as read, yet the write rewrites them: the undo needs their raw values.
    ASSERT_EQ(c.stored.size(), 3u);
    // Each stored row keeps its id's letter case and its raw value, 1 and NULL here, in the order
    // the rows arrived.
    EXPECT_EQ(c.stored[1].toggleId, "Smtp_UseSSL");
    EXPECT_EQ(c.stored[1].value, "1");
    EXPECT_EQ(c.stored[2].value, std::nullopt);
    // A sent setting with no toggle in the store is listed as missing as well as being a change.
    EXPECT_EQ(c.missing, std::vector<std::string>{"smtp_from"});
}

TEST(PreviewComparison, OfIdsDifferingInCaseTheLaterRowWins)
{
    // The rows arrive in the query's order; the preview must not reorder them.
    const std::vector<StoredToggle> upperFirst{{1, "SMTP_HOST", "upper"}, {1, "smtp_host", "lower"}};
    const std::vector<StoredToggle> lowerFirst{upperFirst[1], upperFirst[0]};

    // Upper first: the later smtp_host row, lower, is the one read, so sending lower changes
    // nothing, and the other spelling is kept in otherIds.
    auto p = one(upperFirst, "smtp_host", "lower");
    EXPECT_TRUE(p.companies[0].changes.empty());
    ASSERT_EQ(p.companies[0].stored.size(), 1u);
    EXPECT_EQ(p.companies[0].stored[0].toggleId, "smtp_host");
    EXPECT_EQ(p.companies[0].stored[0].value, "lower");
    EXPECT_EQ(p.companies[0].stored[0].otherIds, std::vector<std::string>{"SMTP_HOST"});

    // Lower first: SMTP_HOST, upper, is read instead, so the same send is a change from upper.
    p = one(lowerFirst, "smtp_host", "lower");
    ASSERT_EQ(p.companies[0].changes.size(), 1u);
    EXPECT_EQ(p.companies[0].changes[0].oldShown, "upper");
    EXPECT_EQ(p.companies[0].stored[0].otherIds, std::vector<std::string>{"smtp_host"});
}

TEST(PreviewComparison, ListsChangedCompaniesFirstAndCounts)
{
    const std::vector<PlannedCompany> planned{
        {9, "Nine", {{"smtp_host", "h9"}}},
        {3, "Three", {{"smtp_host", "new"}, {"smtp_port", "26"}}},
        {1, std::nullopt, {{"smtp_host", "h1"}, {"smtp_port", "25"}}},
        {5, "Five", {{"smtp_host", "h5"}}},
    };
    const std::vector<StoredToggle> stored{
        {1, "SMTP_HOST", "h1"}, {3, "SMTP_HOST", "old"}, {3, "SMTP_PORT", "25"},
        {4, "SMTP_HOST", "unticked"}, {5, "SMTP_HOST", "h5"}, {9, "SMTP_HOST", "h9"},
    };
    // Entity 4 is in the store but not planned, so it is left out and ticked counts the 4 planned
    // companies.
    const auto p = editing::previewWriteBack(planned, stored);
    std::vector<int> order;
    for (const auto& c : p.companies)
        order.push_back(c.entity);
    // Planned order is 9, 3, 1, 5; company 1 changes only by its missing port and 3 by both
    // settings, so 1 and 3 come before the unchanged 5 and 9, and 3 settings change in all.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 9}));
    EXPECT_EQ(p.ticked, 4);
    EXPECT_EQ(p.changedCompanies, 2);
    EXPECT_EQ(p.changedSettings, 3);
    EXPECT_EQ(p.companies[0].missing, std::vector<std::string>{"smtp_port"});
    EXPECT_EQ(p.companies[1].description, "Three");
    EXPECT_EQ(p.companies[0].description, std::nullopt);
}

TEST(PreviewTexts, SummaryLine)
{
    const struct {
        int ticked, companies, settings;
        const char* line;
    } cases[] = {
        {5, 2, 28, "5 companies ticked: 2 change 28 settings, the others are unchanged"},
        {2, 1, 1, "2 companies ticked: 1 changes 1 setting, the other is unchanged"},
        {3, 3, 4, "3 companies ticked: 3 change 4 settings"},
        {1, 1, 14, "1 company ticked: 1 changes 14 settings"},
        {4, 0, 0, "4 companies ticked: all are unchanged"},
        {1, 0, 0, "1 company ticked: it is unchanged"},
    };
    for (const auto& c : cases) {
        editing::WriteBackPreview p;
        p.ticked = c.ticked;
        p.changedCompanies = c.companies;
        p.changedSettings = c.settings;
        // Plural forms follow each count: with 2 ticked and 1 changed the tail is "the other is
        // unchanged"; with every company changed there is no tail; with none, "all are" or "it is
        // unchanged".
        EXPECT_EQ(editing::summaryLine(p), c.line);
    }
}

TEST(PreviewTexts, QueryCallsAndFileName)
{
    // Entity ids join into the in list; toggleid ilike picks every id containing smtp in any case,
    // ordered by entity and id.
    EXPECT_EQ(editing::currentTogglesQuery({1, 12, 30}),
              "select entity, toggleid, togglevalue from lysglb.toggles where entity in (1, 12, 30) and toggleid "
              "ilike '%smtp%' order by entity, toggleid");
    // With no entity, where false stands where an empty in list would be, which SQL does not
    // accept.
    EXPECT_EQ(editing::currentTogglesQuery({}),
              "select entity, toggleid, togglevalue from lysglb.toggles where false and toggleid ilike '%smtp%' "
              "order by entity, toggleid");

    // Single quotes are doubled, while the newline and backslash go into the literal as they are;
    // the company's description appears nowhere.
    EXPECT_EQ(editing::callsText({{7, "x", {{"smtp_host", "a'b"}, {"smtp_usessl", "True"}}},
                                  {12, std::nullopt, {{"smtp_body", "x\ny\\"}, {"smtp_bcc", ""}}}}),
              "-- Every value as Write sends it.\n"
              "select lysglb.update_toggles(7, 'smtp_host', 'a''b');\n"
              "select lysglb.update_toggles(7, 'smtp_usessl', 'True');\n"
              "select lysglb.update_toggles(12, 'smtp_body', 'x\ny\\');\n"
              "select lysglb.update_toggles(12, 'smtp_bcc', '');\n");
    EXPECT_EQ(editing::callsText({}), "-- Every value as Write sends it.\n");
    // Calls meant to be run keep a password as it is, and say so first.
    EXPECT_EQ(editing::callsText({{7, "x", {{"smtp_password", "pw"}}}}),
              "-- Every value as Write sends it, passwords included, in clear: keep this as you would the passwords.\n"
              "select lysglb.update_toggles(7, 'smtp_password', 'pw');\n");
    // display() of the first statement, the password's, shows eight stars where callsText writes
    // the password itself.
    EXPECT_EQ(editing::writeBackStatements({7, "x", {{"smtp_password", "pw"}, {"smtp_host", "h"}}})[0].display(),
              "select lysglb.update_toggles(7, 'smtp_password', '********');");

    // In the file name the space between date and time becomes an underscore and colons become
    // dashes.
    EXPECT_EQ(editing::undoFileName("tq4_marrowdene", "2024-03-05 09:07:05"),
              "smtp-undo-tq4_marrowdene-2024-03-05_09-07-05.sql");
    // Slashes and backslashes in the database name and colons in the stamp all become dashes.
    EXPECT_EQ(editing::undoFileName("a/b\\c", "x:y"), "smtp-undo-a-b-c-x-y.sql");
}

TEST(PreviewTexts, UndoScriptPutsBackTheRawStore)
{
    // Company 3's description holds a newline and SQL, its store has SMTP_HOST and a later
    // Smtp_Host, a NULL BCC, a body with a quote, backslash and CR LF, and ReplyToUser stored as
    // True; company 15 has no toggle for its host.
    const auto p = editing::previewWriteBack(
        {{3, "Kestrel & Byrne\nselect 1; --", {{"smtp_host", "h"}, {"smtp_usessl", "True"}, {"smtp_bcc", ""},
                                               {"smtp_body", "b"}, {"smtp_replytouser", "True"}}},
         {15, std::nullopt, {{"smtp_host", "h"}}}},
        {{3, "SMTP_BCC", null()},
         {3, "SMTP_BODY", "it's;\\n\r\nnaïve $$ --"},
         {3, "SMTP_HOST", "h"},
         {3, "Smtp_Host", "h2"},
         {3, "smtp_UseSSL", "-1"},
         {3, "SMTP_REPLYTOUSER", "True"}});
    // The script follows the planned order of settings and puts back every stored row's raw value,
    // changed or not; a newline in the database name or description becomes a space so it stays
    // inside its comment; standard_conforming_strings keeps the backslashes literal, and begin and
    // commit put back all or nothing.
    EXPECT_EQ(editing::undoScript(p, "tq4\nx", "2024-03-05 09:07:05"),
              "-- Every value as it is stored now.\n"
              "-- Undo of the SMTP write-back to database tq4 x, toggles as read at 2024-03-05 09:07:05.\n"
              "-- Run it with psql on that database: it puts back the SMTP toggles of these 2 companies.\n"
              "-- lysglb.update_toggles cannot delete a toggle: one the write-back created stays.\n"
              "--   3 Kestrel & Byrne select 1; --\n"
              "--   15\n"
              "set standard_conforming_strings = on;\n"
              "set client_encoding = 'UTF8';\n"
              "begin;\n"
              "\n"
              "-- 3 Kestrel & Byrne select 1; --\n"
              "select lysglb.update_toggles(3, 'Smtp_Host', 'h2');\n"
              "-- SMTP_HOST is the same toggle in other letter case: it gets this value too.\n"
              "select lysglb.update_toggles(3, 'smtp_UseSSL', '-1');\n"
              "select lysglb.update_toggles(3, 'SMTP_BCC', NULL);\n"
              "select lysglb.update_toggles(3, 'SMTP_BODY', 'it''s;\\n\r\nnaïve $$ --');\n"
              "select lysglb.update_toggles(3, 'SMTP_REPLYTOUSER', 'True');\n"
              "-- SMTP_REPLYTOUSER held True, which the function stores as -1.\n"
              "\n"
              "-- 15\n"
              "-- smtp_host did not exist: the write-back creates it and it stays.\n"
              "commit;\n");
}
