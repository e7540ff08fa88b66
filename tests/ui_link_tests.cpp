// The load, the walks and the write-back in one pipeline each, and what a
// refused statement, a lost link (under any action), a held lock or another
// encoding leave behind.
#include "host_commands.h"
#include "ui_support.h"

#include <QFont>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// 40 companies with host, port and two more toggles: 160 write-back calls.
constexpr int kCompanies = 40;
// Seeds 40 companies with four toggles each, 160 rows, each value ending in its entity: company 7
// gets "old7", "257", "from@7" and "17". The literal 40 must match kCompanies.
const std::string kSeed =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) "
    "select e, id, v || e from generate_series(1, 40) e, (values ('SMTP_HOST', 'old'), ('SMTP_PORT', '25'), "
    "('SMTP_FROM', 'from@'), ('SMTP_SSLTYPE', '1')) t(id, v);"
    "insert into lysglb.mpy (fdid, description) select e, 'Company ' || e from generate_series(1, 40) e";

std::string storeHosts(const std::string& db)
{
    // Lists the stored hosts as "1=old1,2=old2,…", in entity order.
    return adminQueryOne(db, "select string_agg(entity || '=' || togglevalue, ',' order by entity) from lysglb.toggles "
                             "where toggleid = 'SMTP_HOST'");
}

// Builds the same list as storeHosts expects: companies below newBefore carry the prefix and all
// others "old". For newBefore 12, companies 1 to 11 read "new1" … "new11" and 12 to 40 read
// "old12" … "old40".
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
    // Writes the working table directly rather than through the form, so every company has a host
    // that differs from the store.
    adminExec(db, "update smtp_stuff set smtp_host = 'new' || _entity");
    f->CheckAll1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
}

}  // namespace

TEST(Pipeline, ALoadRefusedAtOneToggleKeepsThoseBeforeItAndNamesIt)
{
    const std::string db = "load_fail_mid";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    // Company 20 gets a fifth toggle whose text cannot be read as an integer, so the load is
    // refused on it.
    adminExec(db, "insert into lysglb.toggles values (20, 'SMTP_USESSL', 'yes')");
    FormUnderTest f(db);
    f.load();
    const std::string error = f.lastError();
    // The error must begin with the server's own message.
    EXPECT_EQ(error.rfind("SQL Error: ERROR:  invalid input syntax for type integer: \"yes\"", 0), 0u) << error;
    EXPECT_NE(error.find("Company 20, toggle SMTP_USESSL = 'yes'"), std::string::npos) << error;
    // rows are read in entity, toggleid order: the toggles of 1 to 19 and those of 20 before SMTP_USESSL
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_host is not null"), "20");
    // Within company 20, SMTP_FROM, SMTP_HOST, SMTP_PORT and SMTP_SSLTYPE sort before SMTP_USESSL,
    // so each column holds 19 + 1 = 20 values.
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_ssltype is not null"), "20");
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where smtp_port is not null"), "20");
    EXPECT_EQ(adminQueryOne(db, "select coalesce(smtp_usessl::text, 'null') from smtp_stuff where _entity = 20"), "null");
    const auto sent = f.statements();
    // Each logged statement is counted by its prefix: effective updates, those marked as rolled
    // back, and refused ones.
    int updates = 0, rolledBack = 0;
    std::vector<std::string> refused;
    for (const auto& s : sent) {
        updates += s.rfind("update smtp_stuff set SMTP_", 0) == 0;
        rolledBack += s.rfind("ROLLED BACK: update smtp_stuff set SMTP_", 0) == 0;
        if (s.rfind("REFUSED (", 0) == 0)
            refused.push_back(s);
    }
    // 20 companies times 4 toggles gives 80 updates.
    EXPECT_EQ(updates, 20 * 4) << "the updates that took effect, each once";
    EXPECT_EQ(rolledBack, 20 * 4) << "sent before the refused one, rolled back with it";
    ASSERT_EQ(refused.size(), 1u);
    // 22P02 is the SQLSTATE for text that cannot be read as the target type.
    EXPECT_EQ(refused[0].rfind("REFUSED (SQLSTATE 22P02): update smtp_stuff set SMTP_USESSL = ", 0), 0u) << refused[0];
    EXPECT_NE(refused[0].find(" where _entity = 20 -- ERROR:  invalid input syntax for type integer: \"yes\""),
              std::string::npos)
        << refused[0];
    // The grid still shows every company after the failure.
    EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies) << "the grid shows what the working table holds";
    EXPECT_FALSE(f->cxProgressBar1->isVisibleTo(&*f));
}

namespace {

// Each operation that sends every ticked company in one pipeline and one
// transaction: the three "Apply to ALL Checked" and the write-back.
struct TickedOperation {
    const char* what;
    // A pointer to the button member of TForm1 that starts the operation, so a single loop can
    // press each of them.
    QPushButton* TForm1::*button;
    const char* table;         // what it changes, where a trigger refuses it or ends the link
    const char* entityColumn;  // of that table
    const char* refusedToo;    // a further condition of the refusal: the company's second call
    const char* nothingDone;   // what the box adds after a lost link
    const char* call;          // how each of its statements starts in the log
    // 1 for each apply; 4 for the write-back, one call per seeded toggle.
    int callsPerCompany;
    int othersLogged;          // statements it logs besides the companies'
    // The companies it changed, "1,2,3".
    std::string (*done)(const std::string& db);
};

std::string companiesWhere(const std::string& db, const std::string& table, const std::string& entity,
                           const std::string& condition)
{
    // coalesce turns "no matching company" into an empty string, so it can be compared with
    // entities(1, 0).
    return adminQueryOne(db, "select coalesce(string_agg(" + entity + "::text, ',' order by " + entity + "), '') from "
                                 + table + " where " + condition);
}

// The three applies are refused on any row of the company; the write-back is refused only at its
// port, after that company's host was already sent.
const TickedOperation kTickedOperations[] = {
    {"Apply to ALL Checked, server settings", &TForm1::cxButton5, "smtp_stuff", "_entity", "true",
     "Nothing of the apply was written: the ticked companies are unchanged.", "update smtp_stuff set (", 1, 0,
     [](const std::string& db) { return companiesWhere(db, "smtp_stuff", "_entity", "smtp_host = 'relay'"); }},
    {"Apply to ALL Checked, default values", &TForm1::cxButton6, "smtp_stuff", "_entity", "true",
     "Nothing of the apply was written: the ticked companies are unchanged.", "update smtp_stuff set (", 1, 0,
     [](const std::string& db) { return companiesWhere(db, "smtp_stuff", "_entity", "smtp_from = 'from@relay'"); }},
    {"Apply to ALL Checked, all settings", &TForm1::cxButton2, "smtp_stuff", "_entity", "true",
     "Nothing of the apply was written: the ticked companies are unchanged.", "update smtp_stuff set (", 1, 0,
     [](const std::string& db) { return companiesWhere(db, "smtp_stuff", "_entity", "smtp_from = 'from@relay'"); }},
    // Refused at its port, the company's second call: its host, sent before, must not change either.
    {"the write-back", &TForm1::cxButton4, "lysglb.toggles", "entity", "upper(new.toggleid) = 'SMTP_PORT'",
     "Nothing of the write-back was written.", "select lysglb.update_toggles(", 4, 2,
     [](const std::string& db) {
         // A company counts as written back when its stored host equals "new" followed by its
         // entity.
         return companiesWhere(db, "lysglb.toggles", "entity", "toggleid = 'SMTP_HOST' and togglevalue = 'new' || entity");
     }},
};

// Loads, puts "new<entity>" into every working-table host for the write-back,
// ticks every row, focuses company 7 and types what the walks apply.
void prepareTickedOperation(FormUnderTest& f, const std::string& db)
{
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    adminExec(db, "update smtp_stuff set smtp_host = 'new' || _entity");
    f->CheckAll1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Company 7 is focused, and the test later checks that the window is still on it after the
    // operation.
    f.focusRow(f.rowOfEntity(7));
    f->LabeledEdit1->setText("relay");
    f->LabeledEdit2->setText("from@relay");
    f->cxCheckBox1->setChecked(true);  // "Y/N" of the From address
}

std::string entities(int from, int to)
{
    // Returns "from,…,to"; when from is greater than to, as in entities(1, 0), the result is
    // empty.
    std::string out;
    for (int e = from; e <= to; ++e)
        out += (out.empty() ? "" : ",") + std::to_string(e);
    return out;
}

// A statement that ends its own backend: the link is lost in the middle.
const char* kKillFunction =
    "create function lysglb.kill_link() returns trigger language plpgsql as $$ begin "
    "perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); return new; end $$";

}  // namespace

TEST(Pipeline, ARefusalAtOneCompanyLeavesThoseBeforeItDoneAndItAndThoseAfterItUnchanged)
{
    const std::string db = "ticked_fail";
    for (const auto& op : kTickedOperations)
        for (int failing : {0, 1, 17, kCompanies}) {
            SCOPED_TRACE(std::string(op.what) + ", failing " + std::to_string(failing));
            // Each run gets a fresh database and form, so triggers and changes from the previous
            // run do not carry over.
            makeDatabase(db, false);
            adminExec(db, kSeed);
            FormUnderTest f(db);
            prepareTickedOperation(f, db);
            // The trigger raises only when the row is the failing company's and the operation's
            // further condition holds.
            adminExec(db, std::string("create function lysglb.refuse() returns trigger language plpgsql as $$ begin "
                                      "if new.") + op.entityColumn + " = " + std::to_string(failing) + " and "
                              + op.refusedToo + " then raise exception 'company % is locked', new." + op.entityColumn
                              + "; end if; return new; end $$; create trigger refuse before insert or update on "
                              + op.table + " for each row execute function lysglb.refuse()");
            const std::size_t from = f.logged().size();
            ((*f).*op.button)->click();
            // The companies expected done: for failing 17 that is 1 to 16, for failing 0 all 40.
            const int done = failing ? failing - 1 : kCompanies;
            if (failing) {
                const std::string error = f.lastError();
                EXPECT_EQ(error.rfind("SQL Error: ERROR:  company " + std::to_string(failing) + " is locked\n", 0), 0u)
                    << "the server's own message: " << error;
                EXPECT_NE(error.find("\n\nStopped at company " + std::to_string(failing) + " (Company "
                                     + std::to_string(failing) + "): the ticked companies before it are done; it "
                                     "and those after it are unchanged"),
                          std::string::npos)
                    << error;
                // A refused statement is an SQL error only, so the session must stay connected.
                EXPECT_TRUE(f->session.connected()) << "a refused statement keeps the link";
            } else {
                EXPECT_TRUE(f.boxes.empty()) << f.lastError();
            }
            EXPECT_EQ(op.done(db), entities(1, done));
            // Each statement that took effect is logged once, as its own line,
            // in company order, after the refused one and those rolled back with it.
            const auto sent = f.statements(from);
            std::vector<std::string> calls;
            // sent.size() stands for "not seen yet" in both refusedAt and firstCall.
            std::size_t rolledBackCalls = 0, marked = 0, refusedAt = sent.size(), firstCall = sent.size();
            std::optional<std::size_t> lastRolledBack;
            for (std::size_t i = 0; i < sent.size(); ++i) {
                const std::string& s = sent[i];
                if (s.rfind("ROLLED BACK: ", 0) == 0) {
                    ++marked;
                    lastRolledBack = i;
                    rolledBackCalls += s.rfind(std::string("ROLLED BACK: ") + op.call, 0) == 0;
                } else if (s.rfind("REFUSED (", 0) == 0) {
                    ++marked;
                    EXPECT_EQ(refusedAt, sent.size()) << "refused twice: " << s;
                    refusedAt = i;
                    const std::string e = std::to_string(failing);
                    EXPECT_EQ(s.rfind(std::string("REFUSED (SQLSTATE P0001): ") + op.call, 0), 0u) << s;
                    // An apply names the company in its where clause; the write-back call names it
                    // as its first argument.
                    const bool named = op.callsPerCompany == 1 ? s.find("where _entity = " + e + " -- ") != std::string::npos
                                                               : s.starts_with(std::string("REFUSED (SQLSTATE P0001): ") + op.call + e + ", ");
                    EXPECT_TRUE(named) << s;
                    EXPECT_NE(s.find(" -- ERROR:  company " + e + " is locked\n"), std::string::npos) << s;
                } else if (s.rfind(op.call, 0) == 0) {
                    calls.push_back(s);
                    firstCall = std::min(firstCall, i);
                }
            }
            // For the write-back refused at 17, 16 companies × 4 calls gives 64 calls.
            ASSERT_EQ(calls.size(), std::size_t(done * op.callsPerCompany));
            // Whatever is neither a call nor marked may only be the operation's own extra
            // statements.
            EXPECT_LE(sent.size() - calls.size() - marked, std::size_t(op.othersLogged));
            if (failing) {
                ASSERT_LT(refusedAt, sent.size()) << "the refused statement is logged";
                if (lastRolledBack)
                    EXPECT_EQ(*lastRolledBack + 1, refusedAt) << "rolled back right before it";
                // At least every call of the companies before the failing one was rolled back, and
                // fewer than all of the failing company's: for the write-back at 17, between 64
                // and 67, since 17's host precedes its refused port.
                EXPECT_GE(rolledBackCalls, std::size_t((failing - 1) * op.callsPerCompany));
                EXPECT_LT(rolledBackCalls, std::size_t(failing * op.callsPerCompany));
                // The effective calls are sent again after the refusal, so they come later in the
                // log.
                if (!calls.empty())
                    EXPECT_GT(firstCall, refusedAt) << "then those sent again, for good";
            } else {
                EXPECT_EQ(marked, 0u);
            }
            for (std::size_t i = 0; i < calls.size(); ++i) {
                // Calls arrive in company order: with 4 calls per company, index 5 belongs to
                // company 2.
                const std::string e = std::to_string(i / std::size_t(op.callsPerCompany) + 1);
                const bool named = op.callsPerCompany == 1 ? calls[i].ends_with("where _entity = " + e)
                                                           : calls[i].starts_with(op.call + e + ", ");
                EXPECT_TRUE(named) << e << ": " << calls[i];
            }
            // The grid shows the working table; the window stays on company 7 with what the user typed.
            EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies);
            // Row 0 of the grid must match company 1's row in the working table.
            for (const char* column : {"smtp_host", "smtp_from"})
                EXPECT_EQ(f->session.grid().text(0, f->session.grid().fieldIndex(column)),
                          adminQueryOne(db, std::string("select ") + column + " from smtp_stuff where _entity = 1"));
            EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 7");
            EXPECT_EQ(f->LabeledEdit1->text(), "relay");
            // The focus handler must still be set once the operation ends.
            EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
        }
}

TEST(LostLink, APipelineCutOffChangesNothingKeepsTheWorkAndCompletesWhenPressedAgain)
{
    const std::string db = "ticked_lost";
    for (const auto& op : kTickedOperations) {
        SCOPED_TRACE(op.what);
        makeDatabase(db, false);
        adminExec(db, kSeed);
        FormUnderTest f(db);
        prepareTickedOperation(f, db);
        // The trigger ends the link at company 25, in the middle of the pipeline.
        adminExec(db, std::string(kKillFunction) + "; create trigger kill before insert or update on " + op.table
                          + " for each row when (new." + op.entityColumn + " = 25) execute function lysglb.kill_link()");
        const std::size_t from = f.logged().size();
        ((*f).*op.button)->click();
        const std::string error = f.lastError();
        EXPECT_EQ(error.rfind("The link to the server was lost", 0), 0u) << error;
        EXPECT_NE(error.find(op.nothingDone), std::string::npos) << error;
        EXPECT_FALSE(f->session.connected());
        // After a lost link not even companies 1 to 24 may be changed.
        EXPECT_EQ(op.done(db), "") << "nothing of the pipeline took effect";
        // No statement of the operation may be logged as if it had taken effect.
        for (const auto& s : f.statements(from))
            EXPECT_NE(s.rfind(op.call, 0), 0u) << "logged as done: " << s;
        EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies) << "the grid keeps its rows";
        EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 7");
        EXPECT_EQ(f->LabeledEdit1->text(), "relay") << "the editors keep what the user typed";
        EXPECT_EQ(f->LabeledEdit2->text(), "from@relay");

        // Pressed again: connects on demand and works on the same working table.
        adminExec(db, std::string("drop trigger kill on ") + op.table);
        // The boxes are cleared so the check below sees only what the second press raised.
        f.boxes.clear();
        ((*f).*op.button)->click();
        EXPECT_TRUE(f.boxes.empty()) << f.lastError();
        EXPECT_EQ(op.done(db), entities(1, kCompanies));
    }
}

namespace {

// An action of the window after its link was lost, and what it does once it works.
struct ActionCase {
    const char* what;
    std::function<void(FormUnderTest&)> before;  // set up while the link still works
    std::function<void(FormUnderTest&)> act;
    std::function<void(FormUnderTest&, const std::string& db)> done;
    // An optional further check that the failed first press changed nothing the user can see.
    std::function<void(FormUnderTest&)> failed = nullptr;  // what else shows the first press did nothing
    // A load fills the editors from the row it stays on, whether it works or not.
    bool keepsWhatWasTyped = true;
};

std::string ticked(const std::string& db)
{
    // The companies whose _update flag is set in the working table, in "1,2" form.
    return companiesWhere(db, "smtp_stuff", "_entity", "_update");
}

std::string working(const std::string& db, int entity, const char* column)
{
    // One working-table value for a company, with null shown as "<null>".
    return adminQueryOne(db, "select coalesce(" + std::string(column) + ", '<null>') from smtp_stuff where _entity = "
                                 + std::to_string(entity));
}

void tickInGrid(FormUnderTest& f, int entity)
{
    // Ticking a company means setting the check state of its row's first column in the grid's
    // model.
    f->v_query->model()->setData(f.cellOf(entity, 0), Qt::Checked, Qt::CheckStateRole);
}

}  // namespace

TEST(LostLink, EveryActionFailsOnceThenConnectsAgainWhereTheLoadWas)
{
    const std::string db = "lost_each";
    makeDatabase(db, false);
    adminExec(db, kSeed);
    const ActionCase cases[] = {
        {"Check All", nullptr, [](FormUnderTest& f) { f->CheckAll1->trigger(); },
         [](FormUnderTest&, const std::string& db) { EXPECT_EQ(ticked(db), entities(1, kCompanies)); }},
        {"UnCheck All", [](FormUnderTest& f) { f->CheckAll1->trigger(); },
         [](FormUnderTest& f) { f->UnCheckAll1->trigger(); },
         [](FormUnderTest&, const std::string& db) { EXPECT_EQ(ticked(db), ""); }},
        {"Tick Shown Companies", [](FormUnderTest& f) { f->edtFind->setText("Company 1"); },
         [](FormUnderTest& f) { f->TickShown1->trigger(); },
         [](FormUnderTest& f, const std::string& db) {
             // The filter text "Company 1" matches Company 1 and Company 10 to 19: 11 companies.
             EXPECT_EQ(ticked(db), "1,10,11,12,13,14,15,16,17,18,19");
             EXPECT_EQ(f->lblTicked->text(), "11 ticked");
         },
         [](FormUnderTest& f) { EXPECT_EQ(f->lblTicked->text(), "0 ticked"); }},
        {"a tick in the grid", nullptr, [](FormUnderTest& f) { tickInGrid(f, 9); },
         [](FormUnderTest& f, const std::string& db) {
             EXPECT_EQ(ticked(db), "9");
             EXPECT_FALSE(f.cellOf(9, 0).data(Qt::FontRole).value<QFont>().italic()) << "written";
         }},
        {"a description in the grid", nullptr,
         [](FormUnderTest& f) { f->v_query->model()->setData(f.cellOf(9, 2), "Nine", Qt::EditRole); },
         [](FormUnderTest&, const std::string& db) { EXPECT_EQ(working(db, 9, "_mpynaam"), "Nine"); }},
        {"Apply Settings to Current Record", nullptr, [](FormUnderTest& f) { f->cxButton3->click(); },
         [](FormUnderTest&, const std::string& db) { EXPECT_EQ(working(db, 7, "smtp_host"), "typed"); }},
        {"Apply to ALL Checked", [](FormUnderTest& f) {
             tickInGrid(f, 3);
             tickInGrid(f, 9);
         },
         [](FormUnderTest& f) { f->cxButton5->click(); },
         [](FormUnderTest&, const std::string& db) {
             EXPECT_EQ(companiesWhere(db, "smtp_stuff", "_entity", "smtp_host = 'typed'"), "3,9");
         }},
        {"the write-back",
         [](FormUnderTest& f) {
             // The setup puts "typed" into company 7's working row and ticks it, so the write-back
             // has exactly one company to send.
             f->LabeledEdit1->setText("typed");
             f->cxButton3->click();
             tickInGrid(f, 7);
         },
         [](FormUnderTest& f) { f->cxButton4->click(); },
         [](FormUnderTest&, const std::string& db) {
             EXPECT_EQ(companiesWhere(db, "lysglb.toggles", "entity", "togglevalue = 'typed'"), "7");
         }},
        {"Get SMTP Settings",
         [](FormUnderTest& f) {
             // This text exists only in the working table; a load that works rebuilds the table
             // from the store, which must then drop it.
             f->LabeledEdit1->setText("only in the table");
             f->cxButton3->click();
         },
         [](FormUnderTest& f) { f.load(); },
         [](FormUnderTest& f, const std::string& db) {
             const std::string stored = adminQueryOne(
                 db, "select togglevalue from lysglb.toggles where entity = 7 and toggleid = 'SMTP_HOST'");
             EXPECT_NE(stored, "only in the table");
             EXPECT_EQ(working(db, 7, "smtp_host"), stored) << "the table was made again";
             EXPECT_EQ(f->LabeledEdit1->text().toStdString(), stored) << "a load fills the editors";
         },
         nullptr, false},
    };
    // An md5 over every row in a fixed order, so any change to the working table or the store
    // shows as a different value.
    const auto tableNow = [&] {
        return adminQueryOne(db, "select md5(string_agg(s::text, '|' order by _entity)) from smtp_stuff s");
    };
    const auto storeNow = [&] {
        return adminQueryOne(db, "select md5(string_agg(t::text, '|' order by entity, toggleid)) from lysglb.toggles t");
    };
    // Every case starts with a fresh form on the same database, so the state of the rows carries
    // over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FormUnderTest f(db);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        f.focusRow(f.rowOfEntity(7));
        if (c.before)
            c.before(f);
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        f->LabeledEdit1->setText("typed");
        f->edit2->setText("postgres");  // the Config box shows another database now
        // The fingerprints taken here must be unchanged after the failed press.
        const std::string table = tableNow(), store = storeNow();
        const std::size_t from = f.logged().size();

        // With the link cut, the first press must fail without doing anything.
        cutLink(db);
        c.act(f);
        // Exactly one message box, and no second one for the same loss.
        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.lastError().rfind("The link to the server was lost (", 0), 0u) << f.lastError();
        EXPECT_FALSE(f->session.connected());
        EXPECT_EQ(f->cxLabel1->text(), "Disconnected");
        EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Disconnected from " + placeOf(db));
        // The only new log line after the failed press is the disconnect.
        const auto log = f.logged();
        EXPECT_EQ(std::vector<std::string>(log.begin() + long(from), log.end()),
                  std::vector<std::string>{"Disconnected From : " + db})
            << "nothing is logged as done, nothing is sent again on its own";
        EXPECT_EQ(tableNow(), table);
        EXPECT_EQ(storeNow(), store);
        // The grid keeps its rows, the window its company and what the user typed.
        EXPECT_EQ(f->DataSource1->rowCount(), kCompanies);
        EXPECT_EQ(f->cxLabel2->text().toStdString(), "Selected Entity : 7");
        if (c.keepsWhatWasTyped)
            EXPECT_EQ(f->LabeledEdit1->text(), "typed");
        if (c.failed)
            c.failed(f);

        // Pressed again: it connects to the database of the rows shown, not the box's, and takes the lock again.
        f.boxes.clear();
        c.act(f);
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        EXPECT_EQ(f->session.place().database, db);
        // The line at from is the disconnect, so the reconnect must be the very next entry.
        EXPECT_EQ(f.logged().at(from + 1), connectedTo(db));
        EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Connected to " + placeOf(db) + " as postgres");
        EXPECT_EQ(f->edit2->text(), "postgres");
        // Exactly one granted advisory lock held by this application in this database shows that
        // the lock was taken again.
        EXPECT_EQ(adminQueryOne(db, "select count(*) from pg_locks l join pg_stat_activity a using (pid) where "
                                    "l.locktype = 'advisory' and l.granted and a.application_name = 'SMTP Settings' "
                                    "and a.datname = '" + db + "'"),
                  "1");
        // Only now does the action itself have to take effect.
        c.done(f, db);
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
    // The focus handler must be set again even after a load that failed.
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);

    // Without the event trigger, the table the next load makes is unarmed and the load completes.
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
    // A 300 ms lock timeout keeps the write-back from waiting long on the row held below.
    Probe::connection(f->session).lockTimeoutMs = 300;
    prepareWriteBack(f, db);
    db::Connection holder("holder");
    configure(holder, db);
    holder.connect();
    // An open transaction holds company 12's store rows until the rollback.
    holder.exec("begin; select * from lysglb.toggles where entity = 12 for update");
    f->cxButton4->click();
    const std::string error = f.lastError();
    EXPECT_EQ(error.rfind("SQL Error: ERROR:  canceling statement due to lock timeout", 0), 0u) << error;
    EXPECT_NE(error.find("Stopped at company 12"), std::string::npos) << error;
    // The holder is rolled back before the store is read, so the read is not blocked.
    holder.exec("rollback");
    // Companies 1 to 11 were written back; 12 to 40 keep their old hosts.
    EXPECT_EQ(storeHosts(db), expectedHosts(12));
    EXPECT_TRUE(f->session.connected()) << "a refused statement keeps the link";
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
    // The restart ends the form's link without the form finding out yet.
    restartTestCluster();
    f->cxButton3->click();
    // The dead link is found on the first request: one message, nothing applied, the work stays.
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.lastError().rfind("The link to the server was lost", 0), 0u) << f.lastError();
    // The failed first press left company 3's host as seeded.
    EXPECT_EQ(adminQueryOne(db, "select smtp_host from smtp_stuff where _entity = 3"), "old3");
    EXPECT_EQ(f->LabeledEdit1->text(), "after-restart");
    EXPECT_EQ(f->v_query->model()->rowCount(), kCompanies);
    f.boxes.clear();
    // The second press must connect again and apply what was typed.
    f->cxButton3->click();
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(adminQueryOne(db, "select smtp_host from smtp_stuff where _entity = 3"), "after-restart");
}

// Any database encoding round-trips: the session always speaks UTF8.
TEST(Encoding, TextRoundTripsThroughLoadEditorsApplyAndWriteBack)
{
    // Two setups: a LATIN1 database, which has no euro sign, and a UTF8 database with a WIN1252
    // client setting.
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
        // An empty setting means nothing is altered.
        if (*c.roleSetting)
            adminExec("postgres", c.roleSetting);
        // The seeded values hold non-ASCII letters, which must reach the editors and the grid
        // intact.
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
        // The write-back sends the subject applied above into the store as SMTP_SUBJECT.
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
            // On refusal the subject in the working table keeps its previous value.
            EXPECT_EQ(adminQueryOne(db, "select smtp_subject from smtp_stuff where _entity = 1"), "Überweisung fällig")
                << c.what;
        }
        // The database's client_encoding setting is undone once its case ends.
        if (*c.roleSetting)
            adminExec("postgres", "alter database enc_test reset client_encoding");
    }
}
