// Passwords show only where the user asks to see them: never in the grid, the
// Log tab, a saved log, the clipboard or an error box unless "Show passwords"
// is ticked or the text is one meant to be run (Copy SQL, the undo script).
#include "settings/working_table.h"
#include "ui_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <regex>

using namespace testing_support;

namespace {

// The demo's passwords, and one the user types.
const std::vector<std::string> kPasswords{"Havn-2024-Skib", "K3strel!Byrne", "crust;crumb42", "Inky-Drum-77",
                                          "Zorg#2024", "Ebb\\Flow\\2024", "N3w'pass\\word"};
const std::string kTyped = kPasswords.back();

void collectView(const QAbstractItemModel& m, const QModelIndex& parent, std::string& out)
{
    for (int c = 0; c < m.columnCount(parent); ++c)
        out += m.headerData(c, Qt::Horizontal).toString().toStdString() + "\n";
    for (int r = 0; r < m.rowCount(parent); ++r)
        for (int c = 0; c < m.columnCount(parent); ++c) {
            const QModelIndex i = m.index(r, c, parent);
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::StatusTipRole)})
                out += i.data(role).toString().toStdString() + "\n";
            if (c == 0 && m.hasChildren(i))
                collectView(m, i, out);
        }
}

// Every text a window shows: captions, fields as displayed (a password field
// shows its echo), memos, lists, tooltips, and every cell and header of its views.
std::string everythingShown(const QWidget& root)
{
    std::string out;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&root));
    for (const QWidget* w : widgets) {
        out += w->windowTitle().toStdString() + "\n" + w->toolTip().toStdString() + "\n";
        if (auto* l = qobject_cast<const QLabel*>(w))
            out += l->text().toStdString();
        else if (auto* e = qobject_cast<const QLineEdit*>(w))
            out += e->displayText().toStdString();
        else if (auto* t = qobject_cast<const QPlainTextEdit*>(w))
            out += t->toPlainText().toStdString();
        else if (auto* b = qobject_cast<const QAbstractButton*>(w))
            out += b->text().toStdString();
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                out += c->itemText(i).toStdString() + "\n";
        else if (auto* v = qobject_cast<const QAbstractItemView*>(w); v && v->model())
            collectView(*v->model(), {}, out);
        out += "\n";
    }
    return out;
}

// The passwords a text gives away.
std::vector<std::string> leaked(const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& p : kPasswords)
        if (text.find(p) != std::string::npos || text.find(settings::quoted(p)) != std::string::npos)
            out.push_back(p);
    return out;
}

int passwordColumn(const FormUnderTest& f)
{
    for (int c = 0; c < f->DataSource1->columnCount(); ++c)
        if (f->DataSource1->columns()[std::size_t(c)]->secret)
            return c;
    return -1;
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("secret_test", true);
        f = std::make_unique<FormUnderTest>("secret_test");
        f->form->historyFiles = editing::HistoryFiles(history.path().toStdString());
    }
    FormUnderTest& form() { return *f; }

    QTemporaryDir history;
    std::unique_ptr<FormUnderTest> f;
};

}  // namespace

TEST_F(Secrets, NoPasswordShowsUnlessAskedForOrMeantToBeRun)
{
    FormUnderTest& f = form();
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Every company through the editors, then a typed password applied and written back.
    for (int r = 0; r < f->session.grid().recordCount(); ++r)
        f.focusRow(r);
    f.focusRow(f.rowOfEntity(1));
    f->LabeledEdit6->setText(QString::fromStdString(kTyped));
    f->cxButton3->click();
    f->CheckAll1->trigger();
    std::string preview, copied;
    f.onPreview = [&](app::PreviewDialog& dialog) {
        preview = everythingShown(dialog);
        dialog.copySql();
        copied = QApplication::clipboard()->text().toStdString();
        return true;
    };
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    ASSERT_EQ(adminQueryOne("secret_test", "select togglevalue from lysglb.toggles where entity = 1 and toggleid = "
                                           "'SMTP_PASSWORD'"),
              kTyped);

    EXPECT_EQ(leaked(everythingShown(*f.form)), std::vector<std::string>{}) << "the window";
    EXPECT_EQ(leaked(preview), std::vector<std::string>{}) << "the preview";
    std::string log;
    for (const auto& entry : f->session.activityLog().entries())
        log += entry + "\n";
    EXPECT_EQ(leaked(log), std::vector<std::string>{}) << "the Log";
    EXPECT_NE(log.find("update smtp_stuff set SMTP_PASSWORD = '********' where _entity = 1"), std::string::npos);
    EXPECT_NE(log.find("select lysglb.update_toggles(1, 'smtp_password', '********');"), std::string::npos);
    QTemporaryDir dir;
    const QString saved = dir.filePath("log.txt");
    f->chooseLogFile = [&] { return saved; };
    f->SaveLogAs1->trigger();
    EXPECT_EQ(leaked(readFile(saved.toStdString())), std::vector<std::string>{}) << "a saved log";
    EXPECT_NE(readFile(saved.toStdString()).find("'********'"), std::string::npos);

    // Copy SQL is meant to be run: the real values, and a first line that says so.
    EXPECT_EQ(copied.rfind("-- Every value as Write sends it, passwords included, in clear", 0), 0u) << copied;
    EXPECT_NE(copied.find(settings::quoted(kTyped)), std::string::npos);

    // The grid's cell, and its copy (Ctrl+C), show one mask whatever the length.
    const int column = passwordColumn(f);
    ASSERT_GE(column, 0);
    const QModelIndex cell = f.cellOf(21, column);
    EXPECT_EQ(cell.data().toString(), "********");
    EXPECT_EQ(f.cellOf(18, column).data().toString(), "") << "no password shows no mask";
    f->v_query->setFocus();
    f->v_query->setCurrentIndex(cell);
    QTest::keySequence(f->v_query, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "********");

    // Asked for, they show, and the find box finds by them; unticked, they go again.
    f->edtFind->setText("Ebb\\Flow");
    EXPECT_EQ(f->GridFilter1->rowCount(), 0) << "a masked password is not searched";
    f->ShowPasswords1->setChecked(true);
    EXPECT_EQ(f.cellOf(21, column).data().toString(), "Ebb\\Flow\\2024");
    EXPECT_EQ(f->GridFilter1->rowCount(), 1);
    f->edtFind->clear();
    f->ShowPasswords1->setChecked(false);
    EXPECT_EQ(f.cellOf(21, column).data().toString(), "********");
    EXPECT_EQ(leaked(everythingShown(*f.form)), std::vector<std::string>{});
}

TEST_F(Secrets, ThePasswordColumnsWidthTellsNoLength)
{
    FormUnderTest& f = form();
    adminExec("secret_test", "update lysglb.toggles set togglevalue = repeat('x', 120) where entity = 1 and "
                             "toggleid = 'SMTP_PASSWORD'");
    f.load();
    const int column = passwordColumn(f);
    const QFontMetrics metrics(f->v_query->font());
    EXPECT_LT(f->v_query->columnWidth(column), metrics.horizontalAdvance(QString(40, 'x')))
        << "best fit measures the mask, not the password";
}

// The Log holds the statements the server ran, in order, with only the
// passwords the tool put in replaced by the mask.
TEST_F(Secrets, TheLogIsTheServersOwnRecordWithThePasswordsMasked)
{
    FormUnderTest& f = form();
    adminExec("secret_test", "alter database secret_test set log_statement = 'all'");
    const std::string serverLog = testServer().dir + "/server.log";
    const std::size_t before = readFile(serverLog).size();
    f.load();
    // The admin's own connection names itself so too.
    const std::string pid = adminQueryOne("secret_test", "select pid from pg_stat_activity where application_name = "
                                                         "'SMTP Settings' and datname = 'secret_test' and pid <> "
                                                         "pg_backend_pid()");
    f.focusRow(f.rowOfEntity(3));
    f->LabeledEdit6->setText(QString::fromStdString(kTyped));
    f->cxButton3->click();
    auto* m = f->v_query->model();
    for (int entity : {3, 21})
        m->setData(f.cellOf(entity, 0), Qt::Checked, Qt::CheckStateRole);
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    adminExec("secret_test", "alter database secret_test reset log_statement");

    // The session's statements as the server logged them; a text of many
    // lines goes on with a tab on each following line.
    std::vector<std::string> ran;
    const std::regex entry("^\\S+ \\S+ \\S+ \\[" + pid + "\\] LOG:  (statement|execute <unnamed>): ([\\s\\S]*)$");
    const std::regex other("^\\S+ \\S+ \\S+ \\[\\d+\\] ");
    bool inside = false;
    std::istringstream lines(readFile(serverLog).substr(before));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            ran.push_back(m[2]);
            inside = true;
        } else if (inside && !line.empty() && line[0] == '\t') {
            ran.back() += "\n" + line.substr(1);
        } else if (std::regex_search(line, other)) {
            inside = false;
        }
    }
    std::vector<std::string> expected;
    for (std::string s : ran) {
        if (s == "select * from smtp_stuff order by _entity;" || s == "select * from smtp_stuff order by _entity")
            continue;  // the grid's re-reads, not logged
        // The load's script is one request of three texts.
        if (s.rfind("drop table if exists smtp_stuff", 0) == 0) {
            for (std::size_t at; (at = s.find(";\n")) != std::string::npos; s.erase(0, at + 2))
                expected.push_back(s.substr(0, at));
            s.pop_back();  // the request's closing semicolon
        }
        for (const auto& p : kPasswords)
            for (std::size_t at; (at = s.find(settings::quoted(p))) != std::string::npos;)
                s.replace(at, settings::quoted(p).size(), "'********'");
        expected.push_back(s);
    }
    std::vector<std::string> logged;
    for (auto s : f.statements())
        if (s != "select * from smtp_stuff order by _entity;")
            logged.push_back(s);
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(leaked([&] {
                  std::string all;
                  for (const auto& s : logged)
                      all += s + "\n";
                  return all;
              }()),
              std::vector<std::string>{});
}

// Where the tool quotes a value back to the user, a password it put there is
// masked: in the error box, and in the Log's line of the refused statement.
TEST_F(Secrets, ErrorBoxesAndRefusalsInTheLogNameNoCharacterOfAPassword)
{
    FormUnderTest& f = form();
    // A rule of the database's owner refuses one password, and the server
    // quotes the whole row back in its message (DETAIL: Failing row contains ...).
    adminExec("secret_test",
              "create function smtp_rule() returns event_trigger language plpgsql as $$ begin "
              "if exists (select 1 from pg_event_trigger_ddl_commands() where object_identity = 'public.smtp_stuff') "
              "then execute 'alter table smtp_stuff add constraint no_zorg check (smtp_password <> ''Zorg#2024'')'; "
              "end if; end $$;"
              "create event trigger smtp_rule on ddl_command_end when tag in ('CREATE TABLE') "
              "execute function smtp_rule()");
    f.load();
    adminExec("secret_test", "drop event trigger smtp_rule");
    ASSERT_EQ(f.boxes.size(), 1u);
    const std::string box = f.lastError();
    EXPECT_NE(box.find("no_zorg"), std::string::npos) << box;
    EXPECT_NE(box.find("toggle SMTP_PASSWORD = '********'"), std::string::npos) << box;
    EXPECT_EQ(leaked(box), std::vector<std::string>{}) << box;
    // The Log tab shows the refused update, masked, with the server's words
    // (the row quoted back masked too); so does a saved log.
    const std::string memo = f->Memo2->toPlainText().toStdString();
    const std::string refusedLine = "secret_test : REFUSED (SQLSTATE 23514): update smtp_stuff set SMTP_PASSWORD = "
                                    "'********' where _entity = 9 -- ERROR:  new row for relation \"smtp_stuff\" "
                                    "violates check constraint \"no_zorg\"\nDETAIL:  Failing row contains (9, ";
    const std::size_t at = memo.find(refusedLine);
    ASSERT_NE(at, std::string::npos) << memo.substr(memo.size() > 2000 ? memo.size() - 2000 : 0);
    EXPECT_NE(memo.find(", ********, ", at + refusedLine.size()), std::string::npos) << "the quoted row shows the mask";
    EXPECT_EQ(leaked(memo), std::vector<std::string>{});
    QTemporaryDir dir;
    const QString saved = dir.filePath("log.txt");
    f->chooseLogFile = [&] { return saved; };
    f->SaveLogAs1->trigger();
    EXPECT_NE(readFile(saved.toStdString()).find(refusedLine), std::string::npos);
    EXPECT_EQ(leaked(readFile(saved.toStdString())), std::vector<std::string>{});

    // A typed password that the company's encoding cannot hold: refused
    // without showing the character.
    const std::string legacy = "secret_legacy";
    makeDatabase(legacy, false, "encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C'");
    adminExec(legacy, "insert into lysglb.toggles values (2, 'SMTP_HOST', 'mail.caf\xe9.fr'), "
                      "(2, 'SMTP_PASSWORD', 'old')");
    FormUnderTest g(legacy);
    g.load();
    g->LabeledEdit6->setText(QString::fromUtf8("p\u03a9ss"));
    g->cxButton3->click();
    const std::string refused = g.lastError();
    EXPECT_EQ(refused.rfind("A character cannot be written to SMTP_Password", 0), 0u) << refused;
    EXPECT_EQ(refused.find("\u03a9"), std::string::npos) << refused;
    EXPECT_EQ(adminQueryOne(legacy, "select togglevalue from lysglb.toggles where entity = 2 and toggleid = "
                                    "'SMTP_PASSWORD'"),
              "old");
}
