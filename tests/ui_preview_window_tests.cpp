// The preview before the write-back, on the real window, and keeping the log.
#include "app/preview_dialog.h"
#include "ui_support.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// 3 and 5 hold all 14 toggles; 9 only its host.
const char* kRows =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) select e, id, v from (values (3), (5)) c(e), (values "
    "('SMTP_HOST', 'mail.example'), ('SMTP_FROM', 'from@example'), ('SMTP_SUBJECT', 'Hello'), ('SMTP_PORT', '25'), "
    "('SMTP_USERNAME', 'u'), ('SMTP_PASSWORD', 'pw'), ('SMTP_SMTPAUTH', '-1'), ('SMTP_BODY', 'body'), "
    "('SMTP_USESSL', '0'), ('SMTP_SSLTYPE', '1'), ('SMTP_TLSType', '2'), ('SMTP_BCC', 'bcc@example'), "
    "('smtp_replyto', 'reply@example'), ('SMTP_REPLYTOUSER', '0')) t(id, v);"
    "insert into lysglb.toggles values (9, 'SMTP_HOST', 'h9'), (11, 'SMTP_HOST', 'h11');"
    "insert into lysglb.mpy (fdid, description) values (3, 'Three'), (5, 'Five'), (9, 'Nine')";

// Loads the form on the kRows data, then edits the working table smtp_stuff directly so that
// entity 3's host differs from its stored toggle. The grid is refreshed so the form sees the edit.
// An empty f.boxes means no error box appeared.
class Preview : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("preview_test", false);
        adminExec("preview_test", kRows);
        f.load();
        // The doubled quote and the backslash test escaping; the value meant is new's\host.
        adminExec("preview_test", "update smtp_stuff set smtp_host = 'new''s\\host' where _entity = 3");
        f->session.refreshGrid();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    }
    // Ticks rows through the model's check state in column 0.
    void tick(std::initializer_list<int> entities)
    {
        auto* m = f->v_query->model();
        for (int e : entities)
            m->setData(m->index(f.rowOfEntity(e), 0), Qt::Checked, Qt::CheckStateRole);
    }
    // Collects the whole toggles table as one sorted string, with null shown as <null>, so a
    // before-and-after comparison catches any change.
    std::string store()
    {
        return adminQueryOne("preview_test", "select string_agg(entity || ':' || toggleid || '=' || coalesce(togglevalue, "
                                             "'<null>'), '|' order by entity, toggleid) from lysglb.toggles");
    }
    FormUnderTest f{"preview_test"};
};

}  // namespace

TEST_F(Preview, ListsExactlyTheDifferencesAndCancelSendsNothing)
{
    // Entity 5 already matches its stored toggles, and 9 has only a host stored.
    tick({3, 5, 9});
    f.focusRow(f.rowOfEntity(5));
    // Typed but not applied; Cancel must leave it in the editor.
    f->LabeledEdit1->setText("typed, not applied");
    const std::string before = store();
    // Marks the log's length so that statements(from) returns only what this click sent.
    const std::size_t from = f.logged().size();
    editing::WriteBackPreview shown;
    std::string summary;
    // Stands in for the user: it keeps the preview and summary, and returning false acts as
    // Cancel.
    f.onPreview = [&](app::PreviewDialog& dialog) {
        shown = dialog.preview();
        summary = dialog.summary->text().toStdString();
        return false;  // Cancel
    };
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    ASSERT_EQ(f.previewsShown, 1);
    EXPECT_EQ(summary, "3 companies ticked: 1 changes 1 setting, the others are unchanged");

    ASSERT_EQ(shown.companies.size(), 3u);
    const auto& three = shown.companies[0];
    EXPECT_EQ(three.entity, 3);
    ASSERT_EQ(three.changes.size(), 1u);
    EXPECT_EQ(three.changes[0].name, "smtp_host");
    EXPECT_EQ(three.changes[0].oldShown, "mail.example");
    EXPECT_EQ(three.changes[0].newValue, "new's\\host");
    // 9 lacks 13 toggles: they are not sent, so they are no change either.
    EXPECT_EQ(shown.companies[1].entity, 5);
    EXPECT_TRUE(shown.companies[1].changes.empty());
    const auto& nine = shown.companies[2];
    EXPECT_EQ(nine.entity, 9);
    EXPECT_TRUE(nine.changes.empty());
    EXPECT_TRUE(nine.missing.empty()) << "the undo script has nothing to note";

    // Cancel: only the preview's read ran; nothing else changed.
    const auto sent = f.statements(from);
    ASSERT_EQ(sent.size(), 1u);
    // The one statement sent reads the ticked companies' stored toggles, with the entities in
    // ascending order.
    EXPECT_EQ(sent[0].rfind("select entity, toggleid, togglevalue from lysglb.toggles where entity in (3, 5, 9)", 0), 0u);
    EXPECT_EQ(store(), before);
    // The ticks live in the working table's _update column, and cancelling leaves them set.
    EXPECT_EQ(adminQueryOne("preview_test", "select string_agg(_entity::text, ',' order by _entity) from smtp_stuff where _update"),
              "3,5,9");
    EXPECT_EQ(f->LabeledEdit1->text(), "typed, not applied");
    EXPECT_EQ(f->cxLabel2->text(), "Selected Entity : 5");
}

TEST_F(Preview, WriteSendsTheCallsTheDialogOffersToCopy)
{
    // Entity 9 has only a host stored, so it is sent one call.
    tick({3, 9});
    std::string offered;
    f.onPreview = [&](app::PreviewDialog& dialog) {
        dialog.copySql();
        offered = QGuiApplication::clipboard()->text().toStdString();
        return true;
    };
    const std::size_t from = f.logged().size();
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto sent = f.statements(from);
    // The count is 2 statements for the read and the identity, then 14 calls for entity 3 and 1
    // for entity 9.
    ASSERT_EQ(sent.size(), 2u + 14u + 1u) << "the preview's read, the table's identity, the calls";
    // The clipboard holds the calls as sent, the log the same with the password masked.
    std::string calls = "-- Every value as Write sends it, passwords included, in clear: keep this as you would the "
                        "passwords.\n";
    // The calls start at index 2, after the read and the identity statements.
    for (std::size_t i = 2; i < sent.size(); ++i)
        calls += sent[i] + "\n";
    const std::string password = "select lysglb.update_toggles(3, 'smtp_password', '";
    ASSERT_NE(calls.find(password + "********');"), std::string::npos);
    // Puts the real password back in place of the mask. The replaced span is the prefix plus 11
    // characters: 8 asterisks and "');".
    calls.replace(calls.find(password + "********');"), password.size() + 11, password + "pw');");
    EXPECT_EQ(offered, calls);
    // The first call is entity 3's host, with its quote doubled and the backslash kept.
    EXPECT_EQ(sent[2], "select lysglb.update_toggles(3, 'smtp_host', 'new''s\\host');");
    EXPECT_EQ(adminQueryOne("preview_test", "select togglevalue from lysglb.toggles where entity = 3 and toggleid = 'SMTP_HOST'"),
              "new's\\host");
    // Entity 9 keeps its single toggle row, because its missing settings were not inserted.
    EXPECT_EQ(adminQueryOne("preview_test", "select count(*) from lysglb.toggles where entity = 9"), "1");
}

TEST_F(Preview, NothingTickedReadsShowsAndSendsNothing)
{
    const std::size_t from = f.logged().size();
    f->cxButton4->click();
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f.previewsShown, 0);
    EXPECT_TRUE(f.statements(from).empty());
}

TEST_F(Preview, SaveLogAsWritesTheEntriesAsShown)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    f->chooseLogFile = [&] { return path; };
    // Saves through the action, with the chooser returning a path inside a temporary folder.
    f->SaveLogAs1->trigger();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    std::string expected;
    for (const auto& e : f->session.activityLog().entries())
        expected += e + "\n";
    EXPECT_EQ(readFile(path.toStdString()), expected);
    // The memo shows the same entries; the file keeps a statement's CR LF as it was sent.
    std::string shown = expected;
    // With every CR removed, the file's text should equal the memo's text plus the final newline
    // that the loop added.
    std::erase(shown, '\r');
    EXPECT_EQ(f->Memo2->toPlainText().toStdString() + "\n", shown);
    EXPECT_NE(expected.find("drop table if exists smtp_stuff ;\r\n"), std::string::npos);

    // A folder that does not exist: a clear message, nothing written.
    f->chooseLogFile = [&] { return dir.filePath("no/such/folder/log.txt"); };
    f->SaveLogAs1->trigger();
    // The error names the path that could not be written.
    EXPECT_NE(f.lastError().find("no/such/folder/log.txt"), std::string::npos) << f.lastError();
    // Clears the recorded boxes so the cancelled case can show that none is added.
    f.boxes.clear();
    f->chooseLogFile = [] { return QString(); };  // cancelled
    f->SaveLogAs1->trigger();
    EXPECT_TRUE(f.boxes.empty());
}
