// The load and the write-back in one pipeline each, and what a refused
// statement, a lost link, a held lock or another encoding leave behind.
#include "ui_support.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// 40 companies with host, port and two more toggles: 160 write-back calls.
constexpr int kCompanies = 40;
const std::string kSeed =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) "
    "select e, id, v || e from generate_series(1, 40) e, (values ('SMTP_HOST', 'old'), ('SMTP_PORT', '25'), "
    "('SMTP_FROM', 'from@'), ('SMTP_SSLTYPE', '1')) t(id, v);"
    "insert into lysglb.mpy (fdid, description) select e, 'Company ' || e from generate_series(1, 40) e";

std::string storeHosts(const std::string& db)
{
    return adminQueryOne(db, "select string_agg(entity || '=' || togglevalue, ',' order by entity) from lysglb.toggles "
                             "where toggleid = 'SMTP_HOST'");
}

std::string expectedHosts(int newBefore, const std::string& prefix = "new")
{
    std::string out;
    for (int e = 1; e <= kCompanies; ++e)
        out += (out.empty() ? "" : ",") + std::to_string(e) + "=" + (e < newBefore ? prefix : "old") + std::to_string(e);
    return out;
}

// Ticks every row and puts "new<entity>" into every working-table host.
void prepareWriteBack(FormUnderTest& f, const std::string& db)
{
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    adminExec(db, "update smtp_stuff set smtp_host = 'new' || _entity");
    f->CheckAll1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
}

int countCalls(const std::vector<std::string>& statements)
{
    int n = 0;
    for (const auto& s : statements)
        n += s.rfind("select lysglb.update_toggles(", 0) == 0;
    return n;
}

}  // namespace

TEST(Pipeline, AWriteBackRefusedForOneCompanyWritesExactlyThoseBeforeIt)
{
    for (int failing : {1, 17, kCompanies}) {
        const std::string db = "wb_fail";
        makeDatabase(db, false);
        adminExec(db, kSeed);
        adminExec(db, "create function lysglb.refuse() returns trigger language plpgsql as $$ begin "
                      "if new.entity = " + std::to_string(failing) + " and upper(new.toggleid) = 'SMTP_PORT' then "
                      "raise exception 'company % is locked', new.entity; end if; return new; end $$;"
                      "create trigger refuse before insert or update on lysglb.toggles for each row "
                      "execute function lysglb.refuse()");
        FormUnderTest f(db);
        prepareWriteBack(f, db);
        const std::size_t from = f.logged().size();
        f->cxButton4->click();
        const std::string error = f.lastError();
        EXPECT_EQ(error.rfind("SQL Error: ERROR:  company " + std::to_string(failing) + " is locked", 0), 0u) << error;
        EXPECT_NE(error.find("Stopped at company " + std::to_string(failing) + " (Company " + std::to_string(failing) + ")"),
                  std::string::npos)
            << error;
        EXPECT_EQ(storeHosts(db), expectedHosts(failing)) << failing;
        // Only the calls that took effect are logged, each once.
        const auto sent = f.statements(from);
        EXPECT_EQ(countCalls(sent), 4 * (failing - 1)) << failing;
        if (failing > 1)
            EXPECT_EQ(sent.back(), "select lysglb.update_toggles(" + std::to_string(failing - 1) + ", 'smtp_ssltype', '1"
                                       + std::to_string(failing - 1) + "');");
        // The grid shows the working table and the window is on one company.
        EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
        EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 1");
    }
}

TEST(Pipeline, ALoadRefusedAtOneToggleKeepsThoseBeforeItAndNamesIt)
{
    const std::string db = "load_fail_mid";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    adminExec(db, "insert into lysglb.toggles values (20, 'SMTP_USESSL', 'yes')");
    FormUnderTest f(db);
    f.load();
    const std::string error = f.lastError();
    EXPECT_EQ(error.rfind("SQL Error: ERROR:  invalid input syntax for type integer: \"yes\"", 0), 0u) << error;
    EXPECT_NE(error.find("Company 20, toggle SMTP_USESSL = 'yes'"), std::string::npos) << error;
    // rows are read in entity, toggleid order: the toggles of 1 to 19 and those of 20 before SMTP_USESSL
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_host is not null"), "20");
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_ssltype is not null"), "20");
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_port is not null"), "20");
    EXPECT_EQ(adminQueryOne(db, "select coalesce(smtp_usessl::text, 'null') from smtp_stuff where _entity = 20"), "null");
    const auto sent = f.statements();
    int updates = 0;
    for (const auto& s : sent)
        updates += s.rfind("update smtp_stuff set SMTP_", 0) == 0;
    EXPECT_EQ(updates, 20 * 4) << "only the updates that took effect are logged";
    EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies) << "the grid shows what the working table holds";
    EXPECT_FALSE(f->cxProgressBar1->isVisibleTo(&*f));
}

// A statement that ends its own backend: the link is lost in the middle.
const char* kKillFunction =
    "create function lysglb.kill_link() returns trigger language plpgsql as $$ begin "
    "perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); return new; end $$";

TEST(LostLink, AWriteBackCutOffWritesNothingAndThePressAgainWritesAll)
{
    const std::string db = "lost_wb";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    FormUnderTest f(db);
    prepareWriteBack(f, db);
    adminExec(db, std::string(kKillFunction) + "; create trigger kill before update on lysglb.toggles for each row "
                  "when (new.entity = 30) execute function lysglb.kill_link()");
    f->cxButton4->click();
    const std::string error = f.lastError();
    EXPECT_EQ(error.rfind("The link to the server was lost", 0), 0u) << error;
    EXPECT_NE(error.find("Nothing of the write-back was written"), std::string::npos) << error;
    EXPECT_FALSE(f->session.ZConnection1.connected());
    EXPECT_EQ(storeHosts(db), expectedHosts(1));
    EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies) << "the grid keeps its rows";
    EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 1");

    adminExec(db, "drop trigger kill on lysglb.toggles");
    f.boxes.clear();
    f->cxButton4->click();
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(storeHosts(db), expectedHosts(kCompanies + 1));
}

namespace {

// "Apply to ALL Checked" of each kind, with what it writes and how to spot it.
struct WalkCase {
    const char* what;
    QPushButton* TForm1::*button;
    const char* column;  // a working-table column the apply sets
    const char* value;   // to this
};
const WalkCase kWalks[] = {
    {"server settings", &TForm1::cxButton5, "smtp_host", "relay"},
    {"default values", &TForm1::cxButton6, "smtp_from", "from@relay"},
    {"all settings", &TForm1::cxButton2, "smtp_from", "from@relay"},
};

// Loads, ticks every row, focuses company 7 and types what the walks apply.
void prepareWalk(FormUnderTest& f)
{
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    f->CheckAll1->trigger();
    f.focusRow(f.rowOfEntity(7));
    f->LabeledEdit1->setText("relay");
    f->LabeledEdit2->setText("from@relay");
    f->cxCheckBox1->setChecked(true);  // "Y/N" of the From address
}

std::string appliedTo(const std::string& db, const WalkCase& c)
{
    return adminQueryOne(db, std::string("select coalesce(string_agg(_entity::text, ',' order by _entity), '') "
                                         "from smtp_stuff where ") + c.column + " = '" + c.value + "'");
}

std::string entities(int from, int to)
{
    std::string out;
    for (int e = from; e <= to; ++e)
        out += (out.empty() ? "" : ",") + std::to_string(e);
    return out;
}

}  // namespace

TEST(Pipeline, AWalkRefusedAtOneCompanyChangesExactlyThoseBeforeItAndLogsThemInOrder)
{
    const std::string db = "walk_fail";
    for (const auto& c : kWalks)
        for (int failing : {0, 1, 17, kCompanies}) {
            SCOPED_TRACE(std::string(c.what) + ", failing " + std::to_string(failing));
            makeDatabase(db, false);
            adminExec(db, kSeed);
            FormUnderTest f(db);
            prepareWalk(f);
            adminExec(db, "create function lysglb.refuse() returns trigger language plpgsql as $$ begin "
                          "if new._entity = " + std::to_string(failing) + " then "
                          "raise exception 'company % is locked', new._entity; end if; return new; end $$;"
                          "create trigger refuse before update on smtp_stuff for each row "
                          "execute function lysglb.refuse()");
            const std::size_t from = f.logged().size();
            ((*f).*c.button)->click();
            const int done = failing ? failing - 1 : kCompanies;
            if (failing) {
                const std::string error = f.lastError();
                EXPECT_EQ(error.rfind("SQL Error: ERROR:  company " + std::to_string(failing) + " is locked", 0), 0u)
                    << error;
                EXPECT_NE(error.find("Stopped at company " + std::to_string(failing) + " (Company "
                                     + std::to_string(failing) + "): the ticked companies before it are done; it "
                                     "and those after it are unchanged"),
                          std::string::npos)
                    << error;
                EXPECT_TRUE(f->session.ZConnection1.connected()) << "a refused statement keeps the link";
            } else {
                EXPECT_TRUE(f.boxes.empty()) << f.lastError();
            }
            EXPECT_EQ(appliedTo(db, c), entities(1, done));
            // Each statement that took effect is logged once, in company order.
            const auto sent = f.statements(from);
            ASSERT_EQ(sent.size(), std::size_t(done));
            for (int e = 1; e <= done; ++e) {
                EXPECT_EQ(sent[std::size_t(e - 1)].rfind("update smtp_stuff set (", 0), 0u) << sent[std::size_t(e - 1)];
                const std::string tail = "where _entity = " + std::to_string(e);
                EXPECT_EQ(sent[std::size_t(e - 1)].substr(sent[std::size_t(e - 1)].size() - tail.size()), tail);
            }
            // The grid shows the working table; the window stays on company 7 with what the user typed.
            EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies);
            const std::string firstBefore = std::string(c.column) == "smtp_host" ? "old1" : "from@1";
            EXPECT_EQ(f->session.ZQuery2.text(0, f->session.ZQuery2.fieldIndex(c.column)), failing == 1 ? firstBefore : c.value);
            EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 7");
            EXPECT_EQ(f->LabeledEdit1->text(), "relay");
            EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
        }
}

TEST(LostLink, AWalkCutOffChangesNothingKeepsTheWorkAndCompletesWhenPressedAgain)
{
    const std::string db = "lost_walk";
    for (const auto& c : kWalks) {
        SCOPED_TRACE(c.what);
        makeDatabase(db, false);
        adminExec(db, kSeed);
        FormUnderTest f(db);
        prepareWalk(f);
        adminExec(db, std::string(kKillFunction) + "; create trigger kill before update on smtp_stuff for each row "
                      "when (new._entity = 25) execute function lysglb.kill_link()");
        const std::size_t from = f.logged().size();
        ((*f).*c.button)->click();
        const std::string error = f.lastError();
        EXPECT_EQ(error.rfind("The link to the server was lost", 0), 0u) << error;
        EXPECT_NE(error.find("Nothing of the apply was written: the ticked companies are unchanged."),
                  std::string::npos)
            << error;
        EXPECT_FALSE(f->session.ZConnection1.connected());
        EXPECT_EQ(appliedTo(db, c), "") << "nothing of the pipeline took effect";
        EXPECT_TRUE(f.statements(from).empty()) << "nothing is logged as done";
        EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies) << "the grid keeps its rows";
        EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 7");
        EXPECT_EQ(f->LabeledEdit1->text(), "relay") << "the editors keep what the user typed";
        EXPECT_EQ(f->LabeledEdit2->text(), "from@relay");

        // Pressed again: connects on demand and works on the same working table.
        adminExec(db, "drop trigger kill on smtp_stuff");
        f.boxes.clear();
        ((*f).*c.button)->click();
        EXPECT_TRUE(f.boxes.empty()) << f.lastError();
        EXPECT_EQ(appliedTo(db, c), entities(1, kCompanies));
    }
}

TEST(LostLink, ALoadCutOffCanBePressedAgain)
{
    const std::string db = "lost_load";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    // Every new smtp_stuff gets a trigger that ends the link at company 30's host.
    adminExec(db, std::string(kKillFunction) + ";"
                  "create function lysglb.arm() returns event_trigger language plpgsql as $$ begin "
                  "if exists (select 1 from pg_event_trigger_ddl_commands() where object_identity = 'public.smtp_stuff' "
                  "and command_tag = 'CREATE TABLE') then "
                  "create trigger kill before update on public.smtp_stuff for each row "
                  "when (new._entity = 30 and new.smtp_host is not null) execute function lysglb.kill_link(); "
                  "end if; end $$; create event trigger arm on ddl_command_end execute function lysglb.arm()");
    FormUnderTest f(db);
    f.load();
    EXPECT_EQ(f.lastError().rfind("The link to the server was lost", 0), 0u) << f.lastError();
    EXPECT_FALSE(f->cxProgressBar1->isVisibleTo(&*f));
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);

    adminExec(db, "drop event trigger arm");
    f.boxes.clear();
    f.load();
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies);
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_host is not null"), "40");
}

TEST(LostLink, AHeldLockEndsTheWaitByItself)
{
    const std::string db = "lock_wb";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    FormUnderTest f(db);
    f->session.ZConnection1.lockTimeoutMs = 300;
    prepareWriteBack(f, db);
    db::Connection holder("holder");
    configure(holder, db);
    holder.connect();
    holder.exec("begin; select * from lysglb.toggles where entity = 12 for update");
    f->cxButton4->click();
    const std::string error = f.lastError();
    EXPECT_EQ(error.rfind("SQL Error: ERROR:  canceling statement due to lock timeout", 0), 0u) << error;
    EXPECT_NE(error.find("Stopped at company 12"), std::string::npos) << error;
    holder.exec("rollback");
    EXPECT_EQ(storeHosts(db), expectedHosts(12));
    EXPECT_TRUE(f->session.ZConnection1.connected()) << "a refused statement keeps the link";
}

TEST(LostLink, AServerRestartedBetweenTwoActionsCostsOneMessageAndNoWork)
{
    const std::string db = "restart_test";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    FormUnderTest f(db);
    f.load();
    f.focusRow(f.rowOfEntity(3));
    f->LabeledEdit1->setText("after-restart");
    const std::string cluster = std::string(SMTPTEST_SOURCE_DIR) + "/scripts/pgcluster.sh";
    ASSERT_EQ(std::system(("bash " + cluster + " stop " + testServer().dir + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("PGCLUSTER_FAST=1 bash " + cluster + " start " + testServer().dir + " "
                           + std::to_string(testServer().port) + " pinecrest >/dev/null")
                              .c_str()),
              0);
    f->cxButton3->click();
    if (!f.boxes.empty()) {
        // The dead link is found on the first request: nothing was applied, the work stays.
        EXPECT_EQ(f.lastError().rfind("The link to the server was lost", 0), 0u) << f.lastError();
        EXPECT_EQ(f->LabeledEdit1->text(), "after-restart");
        EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies);
        f.boxes.clear();
        f->cxButton3->click();
    }
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(adminQueryOne(db, "select smtp_host from smtp_stuff where _entity = 3"), "after-restart");
}

// Any database encoding round-trips: the session always speaks UTF8.
TEST(Encoding, TextRoundTripsThroughLoadEditorsApplyAndWriteBack)
{
    const struct {
        const char* what;
        const char* create;
        const char* roleSetting;
        bool euroFits;
    } cases[] = {
        {"LATIN1 database", "encoding 'LATIN1' lc_collate 'C' lc_ctype 'C'", "", false},
        {"UTF8 database, WIN1252 client setting", "encoding 'UTF8'", "alter database enc_test set client_encoding = 'WIN1252'", true},
    };
    for (const auto& c : cases) {
        const std::string db = "enc_test";
        makeDatabase(db, false, c.create);
        if (*c.roleSetting)
            adminExec("postgres", c.roleSetting);
        adminExec(db, "insert into lysglb.toggles values (1, 'SMTP_HOST', 'smtp.müller-café.de'), "
                      "(1, 'SMTP_PORT', '25'); insert into lysglb.mpy (fdid, description) values (1, 'Café Größe')");
        FormUnderTest f(db);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
        EXPECT_EQ(f->LabeledEdit1->text(), QString::fromUtf8("smtp.müller-café.de")) << c.what;
        EXPECT_EQ(f->v_query->model()->index(0, 2).data().toString(), QString::fromUtf8("Café Größe")) << c.what;
        f->LabeledEdit3->setText(QString::fromUtf8("Überweisung fällig"));
        f->cxButton3->click();
        f->CheckAll1->trigger();
        f->cxButton4->click();
        ASSERT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
        EXPECT_EQ(adminQueryOne(db, "select togglevalue from lysglb.toggles where entity = 1 and toggleid = 'SMTP_HOST'"),
                  "smtp.müller-café.de")
            << c.what;
        EXPECT_EQ(adminQueryOne(db, "select togglevalue from lysglb.toggles where entity = 1 and toggleid = 'SMTP_SUBJECT'"),
                  "Überweisung fällig")
            << c.what;

        // The euro sign: stored where the encoding has it, else the server's error and no change.
        f->LabeledEdit3->setText(QString::fromUtf8("Preis in €"));
        f->cxButton3->click();
        if (c.euroFits) {
            EXPECT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
            EXPECT_EQ(adminQueryOne(db, "select smtp_subject from smtp_stuff where _entity = 1"), "Preis in €") << c.what;
        } else {
            EXPECT_NE(f.lastError().find("has no equivalent in encoding \"LATIN1\""), std::string::npos)
                << c.what << ": " << f.lastError();
            EXPECT_EQ(adminQueryOne(db, "select smtp_subject from smtp_stuff where _entity = 1"), "Überweisung fällig")
                << c.what;
        }
        if (*c.roleSetting)
            adminExec("postgres", "alter database enc_test reset client_encoding");
    }
}
