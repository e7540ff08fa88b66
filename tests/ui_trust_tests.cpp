// Legacy encodings, the body memo, huge values, grid edits across a lost
// link and two copies of the tool on one database.
#include "db/dataset.h"
#include "ui_support.h"

#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace testing_support;
using namespace std::string_literals;

namespace {

void tick(FormUnderTest& f, int entity)
{
    auto* m = f->v_query->model();
    m->setData(m->index(f.rowOfEntity(entity), 0), Qt::Checked, Qt::CheckStateRole);
}

std::string stored(const std::string& db, int entity, const char* toggle)
{
    return adminQueryOne(db, "select coalesce(togglevalue, '<null>') from lysglb.toggles where entity = "
                                 + std::to_string(entity) + " and upper(toggleid) = '" + toggle + "'");
}

std::string working(const std::string& db, int entity, const char* column)
{
    return adminQueryOne(db, "select coalesce(" + std::string(column) + "::text, '<null>') from smtp_stuff where _entity = "
                                 + std::to_string(entity));
}

}  // namespace

// A SQL_ASCII database holding UTF-8 and Windows-1252 side by side.
TEST(LegacyEncoding, SqlAsciiBytesShowDecodedAndGoBackAsTheyWere)
{
    const std::string db = "sqlascii_test";
    makeDatabase(db, false, "encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C'");
    // The admin session takes bytes as they are too, so these go in raw.
    adminExec(db, "insert into lysglb.toggles values "
                  "(1, 'SMTP_HOST', 'smtp.m\xc3\xbcller.de'), (1, 'SMTP_SUBJECT', 'Gr\xc3\xbc\xc3\x9f""e'), (1, 'SMTP_PORT', '25'),"
                  "(2, 'SMTP_HOST', 'mail.caf\xe9.fr'), (2, 'SMTP_SUBJECT', 'Caf\xe9 \x80 5'), (2, 'SMTP_PORT', '25'),"
                  "(2, 'SMTP_BODY', 'Gr\xfc\xdf""e\r\nZeile 2');"
                  "insert into lysglb.mpy values (1, 'M\xc3\xbcller'), (2, 'Caf\xe9 Noir')");
    FormUnderTest f(db);
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto* m = f->v_query->model();
    EXPECT_EQ(m->index(f.rowOfEntity(1), 2).data().toString(), QString::fromUtf8("Müller"));
    EXPECT_EQ(m->index(f.rowOfEntity(2), 2).data().toString(), QString::fromUtf8("Café Noir"));
    EXPECT_EQ(m->index(f.rowOfEntity(2), 5).data().toString(), QString::fromUtf8("Café € 5"));

    // Untouched, the stored bytes go back (FocusedCompany.UntouchedSettingsSurviveApplyAndWriteBack
    // follows them into the store); the log shows the statement decoded.
    f.focusRow(f.rowOfEntity(2));
    EXPECT_EQ(f->LabeledEdit1->text(), QString::fromUtf8("mail.café.fr"));
    EXPECT_EQ(f->LabeledEdit3->text(), QString::fromUtf8("Café € 5"));
    EXPECT_EQ(f->memBody->toPlainText(), QString::fromUtf8("Grüße\nZeile 2"));
    f->LabeledEdit4->setText("2525");
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 2, "smtp_host"), "mail.caf\xe9.fr");
    EXPECT_NE(f->Memo2->toPlainText().indexOf(QString::fromUtf8("'mail.café.fr'")), -1)
        << "the log shows the statement decoded";
    EXPECT_TRUE(std::any_of(f->session.activityLog().entries().begin(), f->session.activityLog().entries().end(), [](const std::string& e) {
        return e.find("'mail.caf\xe9.fr'") != std::string::npos;
    })) << "and keeps its bytes";

    // Typed: in Windows-1252 where the company holds it, UTF-8 elsewhere.
    f.focusRow(f.rowOfEntity(2));
    f->LabeledEdit3->setText(QString::fromUtf8("Tschüß – €"));
    f->memBody->setPlainText(QString::fromUtf8("Grüße\nNeu"));
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 2, "smtp_subject"), "Tsch\xfc\xdf \x96 \x80");
    EXPECT_EQ(working(db, 2, "smtp_body"), "Gr\xfc\xdf""e\r\nNeu");
    f.focusRow(f.rowOfEntity(1));
    f->LabeledEdit3->setText(QString::fromUtf8("Tschüß – €"));
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 1, "smtp_subject"), "Tsch\xc3\xbc\xc3\x9f \xe2\x80\x93 \xe2\x82\xac");

    // A character Windows-1252 lacks: a clear error, nothing written.
    f.focusRow(f.rowOfEntity(2));
    f->LabeledEdit3->setText(QString::fromUtf8("請求書"));
    f->cxButton3->click();
    EXPECT_NE(f.lastError().find("Windows-1252"), std::string::npos) << f.lastError();
    EXPECT_EQ(working(db, 2, "smtp_subject"), "Tsch\xfc\xdf \x96 \x80");
    EXPECT_EQ(f->LabeledEdit3->text(), QString::fromUtf8("請求書")) << "the typed text stays";

    // The grid's own text edit follows the same rule.
    f.boxes.clear();
    m->setData(m->index(f.rowOfEntity(2), 2), QString::fromUtf8("Café Crème"), Qt::EditRole);
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 2, "_mpynaam"), "Caf\xe9 Cr\xe8me");
}

// Stored values with escape sequences: the grid and the Log tab show them as
// visible escapes, the editors and the database keep them as they are.
TEST(StoredControlCharacters, ShowAsEscapesAndGoBackAsTheyWere)
{
    const std::string db = "controls_test";
    makeDatabase(db, false);
    adminExec(db, "insert into lysglb.toggles values (1, 'SMTP_SUBJECT', E'Invoice \\x1b]0;owned\\x07 due'),"
                  "(1, 'SMTP_BODY', E'Dear \\x1b[2Jcustomer,\\r\\nbye'), (1, 'SMTP_PORT', '25');"
                  "insert into lysglb.mpy values (1, E'Evil \\x1b[31mLtd')");
    FormUnderTest f(db);
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto* m = f->v_query->model();
    const int row = f.rowOfEntity(1);
    EXPECT_EQ(m->index(row, 2).data().toString(), "Evil \\x1b[31mLtd");
    EXPECT_EQ(m->index(row, 5).data().toString(), "Invoice \\x1b]0;owned\\x07 due");
    EXPECT_EQ(m->index(row, 2).data(Qt::EditRole).toString(), "Evil \x1b[31mLtd") << "the cell's editor holds it as stored";
    const QString memo = f->Memo2->toPlainText();
    EXPECT_EQ(memo.indexOf(QChar(0x1b)), -1);
    EXPECT_NE(memo.indexOf("'Invoice \\x1b]0;owned\\x07 due'"), -1);
    EXPECT_TRUE(std::any_of(f->session.activityLog().entries().begin(), f->session.activityLog().entries().end(), [](const std::string& e) {
        return e.find("'Invoice \x1b]0;owned\x07 due'") != std::string::npos;
    })) << "the entries keep what was sent";
}

// What is typed or pasted into "Default Body" is written as the memo holds it.
TEST(BodyMemo, KeepsSpecialCharactersAndTheStoredLineBreaks)
{
    const std::string db = "memo_test";
    makeDatabase(db, false);
    adminExec(db, "insert into lysglb.toggles values (1, 'SMTP_BODY', E'Dear customer,\\r\\nregards'), "
                  "(2, 'SMTP_BODY', E'Dear customer,\\nregards'), (3, 'SMTP_HOST', 'h3')");
    FormUnderTest f(db);
    f.load();
    const struct {
        int entity;
        const char* written;
    } cases[] = {
        {1, "Dear\xc2\xa0Sir,\xe2\x80\xa8see below\r\nregards\r\n"},
        {2, "Dear\xc2\xa0Sir,\xe2\x80\xa8see below\nregards\n"},
        {3, "Dear\xc2\xa0Sir,\xe2\x80\xa8see below\nregards\n"},  // no body stored: line feeds
    };
    for (const auto& c : cases) {
        f.focusRow(f.rowOfEntity(c.entity));
        f->memBody->clear();
        f->memBody->insertPlainText(QString::fromUtf8("Dear\u00a0Sir,\u2028see below\nregards\n"));  // a paste
        f->cxButton3->click();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        EXPECT_EQ(working(db, c.entity, "smtp_body"), c.written) << c.entity;
    }
}

// A company of huge one-line values is shown without freezing: the editors
// show their beginning and cannot change them. (That they are written back
// whole is FocusedCompany.UntouchedSettingsSurviveApplyAndWriteBack's.)
TEST(HugeValues, AreShownInPartAndCannotBeChanged)
{
    const std::string db = "huge_test";
    makeDatabase(db, false);
    adminExec(db, "insert into lysglb.toggles select 1, id, repeat('<td>x</td>', 200000) from (values ('SMTP_HOST'), "
                  "('SMTP_BODY'), ('SMTP_PASSWORD')) t(id); insert into lysglb.toggles values (1, 'SMTP_PORT', '25'), "
                  "(2, 'SMTP_HOST', 'small')");
    FormUnderTest f(db);
    f.load();
    f.focusRow(f.rowOfEntity(2));
    EXPECT_FALSE(f->LabeledEdit1->isReadOnly());
    f.focusRow(f.rowOfEntity(1));
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    for (QWidget* editor : std::initializer_list<QWidget*>{f->LabeledEdit1, f->LabeledEdit6, f->memBody}) {
        EXPECT_TRUE(editor->property("readOnly").toBool()) << editor->objectName().toStdString();
        EXPECT_NE(editor->toolTip().indexOf("2,000,000 characters"), -1) << editor->toolTip().toStdString();
    }
    EXPECT_EQ(f->LabeledEdit1->text().size(), 100000);
    EXPECT_EQ(f->memBody->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_LE(f->v_query->model()->index(f.rowOfEntity(1), 3).data().toString().size(), 4001) << "a cell shows a part";
    EXPECT_EQ(f->v_query->model()->index(f.rowOfEntity(1), 3).data(Qt::EditRole).toString().size(), 2000000);

    f.focusRow(f.rowOfEntity(2));
    EXPECT_FALSE(f->LabeledEdit1->isReadOnly()) << "an ordinary company is editable again";
    EXPECT_TRUE(f->LabeledEdit1->toolTip().isEmpty());
    EXPECT_EQ(f->memBody->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// A grid edit the server did not get stays in view, marked, until the next
// try writes it; a load drops it with the table it replaces.
TEST(GridEdit, AnEditNotWrittenStaysMarkedUntilTheNextTryWritesItOrALoadDropsIt)
{
    const std::string db = "gridlink_test";
    makeDatabase(db, false);
    adminExec(db, "insert into lysglb.toggles select e, 'SMTP_HOST', 'h' || e from generate_series(1, 4) e");
    FormUnderTest f(db);
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto* m = f->v_query->model();
    // The grid's indexes, looked up afresh: a re-read of the grid ends the old ones.
    const auto tick2 = [&] { return f.cellOf(2, 0); };
    const auto name3 = [&] { return f.cellOf(3, 2); };
    const auto tick4 = [&] { return f.cellOf(4, 0); };
    const auto editAcrossALostLink = [&](const QModelIndex& cell, const QVariant& value, int role) {
        cutLink(db);
        m->setData(cell, value, role);
        EXPECT_EQ(f.lastError().rfind("The link to the server was lost", 0), 0u) << f.lastError();
        f.boxes.clear();
    };
    const auto italic = [](const QModelIndex& cell) { return cell.data(Qt::FontRole).value<QFont>().italic(); };

    editAcrossALostLink(tick2(), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(tick2().data(Qt::CheckStateRole).toInt(), Qt::Checked) << "the tick stays in view";
    EXPECT_EQ(working(db, 2, "_update"), "false");
    // Marked as not written: in italics on amber, with a tooltip that says so.
    EXPECT_TRUE(italic(tick2()));
    const QColor amber = tick2().data(Qt::BackgroundRole).value<QColor>();
    EXPECT_TRUE(amber.isValid() && amber.hue() >= 30 && amber.hue() <= 50 && amber.saturation() > 60)
        << amber.name().toStdString();
    EXPECT_EQ(tick2().data(Qt::ToolTipRole).toString(),
              "Not written to the working table yet: change this cell again, or start an action, to write it.");
    for (const QModelIndex& written : {f.cellOf(1, 0), f.cellOf(2, 1), f.cellOf(2, 2)}) {
        EXPECT_FALSE(italic(written));
        EXPECT_FALSE(written.data(Qt::BackgroundRole).isValid());
        EXPECT_FALSE(written.data(Qt::ToolTipRole).isValid());
    }

    // A click on it again (the view asks for the opposite) writes the tick shown.
    m->setData(tick2(), Qt::Unchecked, Qt::CheckStateRole);
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 2, "_update"), "true");
    EXPECT_EQ(tick2().data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(italic(tick2()));
    EXPECT_FALSE(tick2().data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(tick2().data(Qt::ToolTipRole).isValid());

    // A description edited across a lost link, then a walk: the walk writes
    // it first, and sees the tick given across another lost link.
    editAcrossALostLink(name3(), "Three", Qt::EditRole);
    EXPECT_EQ(name3().data().toString(), "Three");
    EXPECT_TRUE(italic(name3()));
    f.focusRow(f.rowOfEntity(1));
    f->LabeledEdit1->setText("walked");
    f->cxButton5->click();  // Apply to ALL Checked (server settings)
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 3, "_mpynaam"), "Three");
    EXPECT_EQ(name3().data().toString(), "Three");
    EXPECT_EQ(working(db, 2, "smtp_host") + working(db, 3, "smtp_host"), "walkedh3");

    // "UnCheck All" after a tick that was not written: no tick outlives it.
    editAcrossALostLink(tick4(), Qt::Checked, Qt::CheckStateRole);
    f->UnCheckAll1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(tick4().data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(adminQueryOne(db, "select count(*) from smtp_stuff where _update"), "0");

    // A load drops an edit not written: it belonged to the table the load replaces.
    editAcrossALostLink(name3(), "Drei", Qt::EditRole);
    EXPECT_EQ(name3().data().toString(), "Drei");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(name3().data().toString(), "") << "company 3 has no description in lysglb.mpy";
    EXPECT_FALSE(italic(name3()));
    f->CheckAll1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(working(db, 3, "_mpynaam"), "<null>") << "the next action writes nothing of it";
}

// Two copies of the tool on one database share its working table.
TEST(TwoCopies, TheSecondLoadAsksAndAWriteBackOverARebuiltTableWritesNothing)
{
    const std::string db = "two_copies";
    makeDatabase(db, false);
    adminExec(db, "insert into lysglb.toggles select e, 'SMTP_HOST', 'h' || e from generate_series(1, 3) e");
    FormUnderTest first(db), second(db);
    first.load();
    ASSERT_TRUE(first.boxes.empty()) << first.lastError();
    EXPECT_EQ(adminQueryOne(db, "select count(*) from pg_stat_activity where application_name = 'SMTP Settings' "
                                "and datname = '" + db + "' and pid <> pg_backend_pid()"),
              "1");
    first.focusRow(first.rowOfEntity(2));
    first->LabeledEdit1->setText("first's work");
    first->cxButton3->click();
    const std::string tableBefore = adminQueryOne(db, "select 'smtp_stuff'::regclass::oid");

    // The window's own question, answered as a user would once it shows.
    second->confirmLoadAnyway = second.ownLoadQuestion;
    std::vector<std::string> asked;
    std::string defaultButton;
    const auto loadAnswering = [&](const QString& button) {  // empty: Enter
        QTimer answer;
        answer.setSingleShot(true);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked.push_back(box->text().toStdString());
            defaultButton = box->defaultButton() ? box->defaultButton()->text().toStdString() : "<none>";
            if (button.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button)
                    b->click();
        });
        answer.start(0);
        second.load();
    };
    const std::size_t from = second.logged().size();
    loadAnswering({});
    ASSERT_TRUE(second.boxes.empty()) << second.lastError();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(defaultButton, "Cancel");
    EXPECT_EQ(asked[0].rfind("Another copy of SMTP Settings is working on this database (from 127.0.0.1 since ", 0), 0u)
        << asked[0];
    EXPECT_NE(asked[0].find("). Loading replaces its working table and its applied changes that are not written yet."),
              std::string::npos)
        << asked[0];
    // Cancelled: besides asking who holds the lock, nothing is sent.
    const auto sent = second.statements(from);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "select pg_try_advisory_lock(1397576784, 1) as locked");
    EXPECT_EQ(sent[1].rfind("select coalesce(host(a.client_addr)", 0), 0u);
    EXPECT_EQ(adminQueryOne(db, "select 'smtp_stuff'::regclass::oid"), tableBefore);
    EXPECT_EQ(working(db, 2, "smtp_host"), "first's work");

    // Load Anyway: the table is rebuilt; the first window's write-back then writes nothing.
    loadAnswering("Load Anyway");
    ASSERT_TRUE(second.boxes.empty()) << second.lastError();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(second->session.grid().recordCount(), 3);
    tick(first, 2);  // the tick lands in the rebuilt table, the grid still shows first's work
    first->cxButton4->click();
    EXPECT_NE(first.lastError().find("was rebuilt by another session"), std::string::npos) << first.lastError();
    EXPECT_EQ(stored(db, 2, "SMTP_HOST"), "h2") << "nothing was written";

    // Once the first copy is gone, a load takes the lock without asking.
    second->confirmLoadAnyway = [&](const QString& text) {
        asked.push_back(text.toStdString());
        return false;
    };
    first->Button3->click();  // Disconnect
    second->Button3->click();
    second->Button3->click();
    second.load();
    EXPECT_EQ(asked.size(), 2u);
}
