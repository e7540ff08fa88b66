// One focused company: the label, the grid's focus, the dataset's cursor, the
// editors and "Apply Settings to Current Record" always agree, and what the
// user did not touch goes back to the store unchanged.
#include "editing/focused_company.h"
#include "ui_support.h"
#include "untouched_values.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace testing_support;

namespace {

// Four companies with different subsets of the SMTP toggles. Only 3 and 9 have SSL and TLS types,
// and only 3 and 5 have a port. The descriptions in mpy are what the walk's error names, as in
// "Stopped at company 9 (Nine)".
const char* kCompanies =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
    "(3, 'SMTP_HOST', 'three'), (3, 'SMTP_PORT', '25'), (3, 'SMTP_SSLTYPE', '1'), (3, 'SMTP_TLSType', '2'),"
    "(5, 'SMTP_HOST', 'five'), (5, 'SMTP_PORT', '587'),"
    "(9, 'SMTP_HOST', 'nine'), (9, 'SMTP_SSLTYPE', '3'), (9, 'SMTP_TLSType', '0'),"
    "(11, 'SMTP_HOST', 'eleven'), (11, 'SMTP_PORT', '465');"
    "insert into lysglb.mpy (fdid, description) values (3, 'Three'), (5, 'Five'), (9, 'Nine'), (11, 'Eleven')";

std::string entityOfGridFocus(const FormUnderTest& f)
{
    const QModelIndex current = f->v_query->currentIndex();
    return current.isValid() ? f->v_query->model()->index(current.row(), 1).data().toString().toStdString()
                             : std::string("<none>");
}

// Ticks column 0 of the entity's row through the model's check-state role, so the tick goes
// through the same setData path a click in the grid would.
void tick(FormUnderTest& f, int entity)
{
    auto* m = f->v_query->model();
    m->setData(m->index(f.rowOfEntity(entity), 0), Qt::Checked, Qt::CheckStateRole);
}

}  // namespace

// Each case starts on a fresh database, runs its actions, then checks that the label, the grid,
// the dataset cursor and the editors name the same company. It then presses Apply and checks that
// only that company was written.
TEST(FocusedCompany, EveryActionEndsOnOneCompanyAndApplyLandsThere)
{
    struct Case {
        const char* what;
        std::function<void(FormUnderTest&)> actions;
        // std::nullopt means no company may be focused, and Apply must then refuse.
        std::optional<int> focused;  // the company the window must be on afterwards
        bool typedKept;              // the editors keep what the user typed (after a walk)
    };
    const Case cases[] = {
        {"load", [](FormUnderTest& f) { f.load(); }, 3, false},
        {"reload with another company focused",
         [](FormUnderTest& f) {
             f.load();
             f.focusRow(f.rowOfEntity(9));
             f->LabeledEdit1->setText("typed");
             // The second load keeps company 9 focused but refills the editors from the store, so
             // "typed" is dropped (typedKept is false).
             f.load();
         },
         9, false},
        {"reload after the focused company went away",
         [](FormUnderTest& f) {
             f.load();
             f.focusRow(f.rowOfEntity(11));
             // Company 11 loses all its toggles, so the reload has no row for it and the focus
             // falls back to company 3, the same company a first load lands on.
             adminExec("focus_test", "delete from lysglb.toggles where entity = 11");
             f.load();
         },
         3, false},
        {"walk with the user on an unticked row",
         [](FormUnderTest& f) {
             f.load();
             tick(f, 3);
             tick(f, 9);
             f.focusRow(f.rowOfEntity(5));
             f->LabeledEdit1->setText("typed");
             // The walk visits the ticked rows 3 and 9. Afterwards the window must be back on the
             // unticked row 5 the user was on, with "typed" still in the host editor.
             f->cxButton5->click();
         },
         5, true},
        {"walk that fails on its second row",
         [](FormUnderTest& f) {
             f.load();
             // The trigger refuses only the update that puts "typed" into entity 9's host. So the
             // walk writes 3, fails at 9 and never reaches 11, which is why column 3 shows
             // "typed", "nine" and "eleven".
             adminExec("focus_test",
                       "create function refuse() returns trigger language plpgsql as $$ begin "
                       "if new._entity = 9 and new.smtp_host = 'typed' then raise exception 'nine refuses'; end if; "
                       "return new; end $$; create trigger refuse before update on smtp_stuff for each row "
                       "execute function refuse()");
             tick(f, 3);
             tick(f, 9);
             tick(f, 11);
             f.focusRow(f.rowOfEntity(5));
             f->LabeledEdit1->setText("typed");
             f->cxButton5->click();
             EXPECT_NE(f.lastError().find("nine refuses"), std::string::npos) << f.lastError();
             EXPECT_NE(f.lastError().find("Stopped at company 9 (Nine)"), std::string::npos) << f.lastError();
             // the grid shows what the walk did before it failed
             auto* m = f->v_query->model();
             EXPECT_EQ(m->index(f.rowOfEntity(3), 3).data().toString(), "typed");
             EXPECT_EQ(m->index(f.rowOfEntity(9), 3).data().toString(), "nine");
             EXPECT_EQ(m->index(f.rowOfEntity(11), 3).data().toString(), "eleven");
             // The failure's message box is expected here; clearing it lets the loop's shared
             // no-box check hold for this case too.
             f.boxes.clear();
         },
         5, true},
        {"Check All",
         [](FormUnderTest& f) {
             f.load();
             f.focusRow(f.rowOfEntity(11));
             f->LabeledEdit1->setText("typed");
             // Check All refreshes the grid but keeps row 11, so the typed host survives
             // (typedKept is true).
             f->CheckAll1->trigger();
         },
         11, true},
        {"disconnect",
         [](FormUnderTest& f) {
             f.load();
             f.focusRow(f.rowOfEntity(9));
             f->Button3->click();
         },
         std::nullopt, false},
        {"apply before any load", [](FormUnderTest&) {}, std::nullopt, false},
        {"load of a store without SMTP toggles",
         [](FormUnderTest& f) {
             // With no SMTP toggles at all, the load yields no rows and so no focused company.
             adminExec("focus_test", "delete from lysglb.toggles");
             f.load();
         },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A fresh database per case keeps the trigger and the deletes of earlier cases from
        // leaking into later ones.
        makeDatabase("focus_test", false);
        adminExec("focus_test", kCompanies);
        FormUnderTest f("focus_test");
        c.actions(f);
        EXPECT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
        // The focus handler must still be attached after every action, even the failing walk, or
        // later row moves would stop refilling the editors.
        EXPECT_TRUE(f->v_query->OnFocusedRecordChanged) << c.what;
        EXPECT_FALSE(f->cxProgressBar1->isVisibleTo(&*f)) << c.what;

        // Rule 1: label, grid, cursor and the apply's target are one company.
        const auto& focus = f->session.focus();
        if (!c.focused) {
            EXPECT_EQ(f->cxLabel2->text(), "") << c.what;
            EXPECT_FALSE(focus.has()) << c.what;
            EXPECT_EQ(entityOfGridFocus(f), "<none>") << c.what;
        } else {
            const std::string e = std::to_string(*c.focused);
            EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : " + e) << c.what;
            EXPECT_EQ(focus.entity(), c.focused) << c.what;
            EXPECT_EQ(entityOfGridFocus(f), e) << c.what;
            EXPECT_EQ(f->session.grid().asText("_entity"), e) << c.what;
            // Rule 2: the editors show that company, or what the user typed.
            const auto stored = editing::editorFill(editing::storedSettings(f->session.grid(), f->session.grid().recNo())).values;
            EXPECT_EQ(f->LabeledEdit1->text().toStdString(), c.typedKept ? "typed" : stored[settings::Host]) << c.what;
            EXPECT_EQ(f->LabeledEdit4->text().toStdString(), stored[settings::Port]) << c.what;
            EXPECT_EQ(f->SSLCombo->currentIndex(), stored.index(settings::SslType)) << c.what;
            EXPECT_EQ(f->TLSCombo->currentIndex(), stored.index(settings::TlsType)) << c.what;
        }

        // "Apply Settings to Current Record" writes exactly the company shown.
        f.boxes.clear();
        const std::size_t from = f.logged().size();
        f->LabeledEdit1->setText("landed");
        f->cxButton3->click();
        if (!c.focused) {
            EXPECT_EQ(f.lastError(),
                      "No company is selected: press \"Get SMTP Settings\" and pick a row in the grid first.")
                << c.what;
            // A refused apply must not reach the database at all.
            EXPECT_TRUE(f.statements(from).empty()) << c.what;
        } else {
            EXPECT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
            // string_agg gathers every entity whose host became "landed". With 9 focused the
            // result must be exactly "9"; a stray write to 3 as well would give "3,9".
            EXPECT_EQ(adminQueryOne("focus_test",
                                    "select string_agg(_entity::text, ',') from smtp_stuff where smtp_host = 'landed'"),
                      std::to_string(*c.focused))
                << c.what;
            EXPECT_EQ(entityOfGridFocus(f), std::to_string(*c.focused)) << c.what << ": still there after the apply";
            EXPECT_EQ(f->LabeledEdit1->text(), "landed") << c.what;
        }
    }
}

// Values the editors cannot hold as they are, one company each: changing only
// the port and writing the companies back must leave each of them as it was.
TEST(FocusedCompany, UntouchedSettingsSurviveApplyAndWriteBack)
{
    // Turns an optional string into a SQL literal: NULL for none, otherwise quoted with each
    // single quote doubled, so "it's" becomes 'it''s'.
    const auto literal = [](const std::optional<std::string>& v) {
        if (!v)
            return std::string("NULL");
        std::string out = "'";
        for (const char c : *v)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // The write-back sends NULL as the empty text: that is the one change allowed.
    const auto store = [](const std::string& db, int entity) {
        // A fingerprint of every toggle of the entity except the port, sorted by upper-cased id.
        // NULL and empty text hash alike, and upper() makes the fingerprint blind to the case of
        // toggle ids.
        return adminQueryOne(db, "select md5(string_agg(upper(toggleid) || '=' || coalesce(togglevalue, ''), '|' "
                                 "order by upper(toggleid))) from lysglb.toggles where entity = "
                                     + std::to_string(entity) + " and upper(toggleid) <> 'SMTP_PORT'");
    };
    // Runs twice, once in a UTF-8 database and once in a SQL_ASCII one, each with only the
    // untouched values of its own encoding.
    for (const bool windows1252 : {false, true}) {
        // Windows-1252 bytes are at home in a SQL_ASCII database only.
        const std::string db = windows1252 ? "survive_sqlascii" : "survive_utf8";
        makeDatabase(db, false, windows1252 ? "encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C'" : "encoding 'UTF8'");
        // Each matching untouched value gets its own company, numbered from 1 in list order.
        std::vector<std::pair<int, const UntouchedValue*>> companies;
        for (const auto& c : untouchedValues())
            if (c.windows1252 == windows1252)
                companies.emplace_back(int(companies.size()) + 1, &c);
        for (const auto& [entity, c] : companies) {
            const std::string e = std::to_string(entity);
            const std::string toggle(settings::field(c->setting).key);
            // Gives every company all fourteen SMTP toggles with plain values. The next statement
            // then replaces the one setting under test with its stored value, or deletes that
            // toggle when the stored value is none.
            adminExec(db, "insert into lysglb.toggles (entity, toggleid, togglevalue) select " + e + ", id, v from (values "
                          "('SMTP_HOST', 'mail.one'), ('SMTP_FROM', 'from@one'), ('SMTP_SUBJECT', 'Hello'), "
                          "('SMTP_PORT', '25'), ('SMTP_USERNAME', 'u'), ('SMTP_PASSWORD', 'p'), ('SMTP_SMTPAUTH', '-1'), "
                          "('SMTP_BODY', 'body'), ('SMTP_USESSL', '0'), ('SMTP_SSLTYPE', '2'), ('SMTP_TLSType', '1'), "
                          "('SMTP_BCC', 'bcc@one'), ('SMTP_REPLYTO', 'reply@one'), ('SMTP_REPLYTOUSER', '-1')) t(id, v)");
            adminExec(db, (c->stored ? "update lysglb.toggles set togglevalue = " + literal(c->stored)
                                     : std::string("delete from lysglb.toggles"))
                              + " where entity = " + e + " and toggleid = '" + toggle + "'");
        }
        std::vector<std::string> before;
        for (const auto& [entity, c] : companies)
            before.push_back(store(db, entity));

        FormUnderTest f(db);
        f.load();
        // Changes only the port of each company and applies it to that company alone, so every
        // other setting must go through the editors and back unchanged.
        for (const auto& [entity, c] : companies) {
            f.focusRow(f.rowOfEntity(entity));
            f.boxes.clear();  // "abc" is reported when its row is focused
            ASSERT_EQ(f->session.focus().entity(), entity) << c->what;
            f->LabeledEdit4->setText("2525");
            f->cxButton3->click();
            ASSERT_TRUE(f.boxes.empty()) << c->what << ": " << f.lastError();
        }
        // Ticks every company and writes all of them back at once, a second route for the
        // untouched values.
        f->CheckAll1->trigger();
        f->cxButton4->click();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();

        for (std::size_t i = 0; i < companies.size(); ++i) {
            const auto& [entity, c] = companies[i];
            // Every fingerprint must match the one taken before the form opened, while the port
            // alone now reads 2525.
            EXPECT_EQ(store(db, entity), before[i]) << c->what;
            EXPECT_EQ(adminQueryOne(db, "select togglevalue from lysglb.toggles where entity = " + std::to_string(entity)
                                            + " and toggleid = 'SMTP_PORT'"),
                      "2525")
                << c->what;
        }
        // and a reload reads the same values back into the working table
        f.load();
        for (const auto& [entity, c] : companies) {
            const std::string column(settings::field(c->setting).column);
            // "<null>" marks a column the reload left NULL, matching an untouched value that has
            // no stored toggle.
            const std::string held = adminQueryOne(db, "select coalesce(" + column + "::text, '<null>') from smtp_stuff "
                                                       "where _entity = " + std::to_string(entity));
            EXPECT_TRUE(held == c->stored.value_or("<null>")) << c->what;  // not printed: some are megabytes long
        }
    }
}

// Six companies with hosts h1 to h6. Entity 4 has an empty SSL type and entity 5 has "2"; the rest
// have none.
TEST(FocusedCompany, ArrowKeysOverCompaniesWithoutAnSslTypeShowNoBox)
{
    makeDatabase("arrow_test", false);
    adminExec("arrow_test", "insert into lysglb.toggles (entity, toggleid, togglevalue) select e, 'SMTP_HOST', 'h' || e "
                            "from generate_series(1, 6) e; "
                            "insert into lysglb.toggles values (4, 'SMTP_SSLTYPE', ''), (5, 'SMTP_SSLTYPE', '2')");
    FormUnderTest f("arrow_test");
    f.load();
    f->v_query->setFocus();
    // Five Down presses from the first row reach entity 6, passing over entity 4's empty SSL type
    // without a message box.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(f->v_query, Qt::Key_Down);
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f->cxLabel2->text(), "Selected Entity : 6");
    EXPECT_EQ(f->LabeledEdit1->text(), "h6");
    // No SSL type leaves the combo with no item selected (-1). One row up, entity 5's "2" selects
    // index 2.
    EXPECT_EQ(f->SSLCombo->currentIndex(), -1);
    QTest::keyClick(f->v_query, Qt::Key_Up);
    EXPECT_EQ(f->SSLCombo->currentIndex(), 2);
    EXPECT_EQ(f->cxLabel2->text(), "Selected Entity : 5");
}
