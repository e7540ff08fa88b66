// Every write-back that commits is on record in a local history, with a way
// back; a history that cannot be written never costs the write-back.
#include "editing/history_file.h"
#include "ui_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Reads one stored toggle of an entity straight from the database. The toggle id is compared in
// upper case, so callers pass it in upper case, and a null value comes back as the text "<null>".
std::string stored(int entity, const char* toggle)
{
    return adminQueryOne("history_test", "select coalesce(togglevalue, '<null>') from lysglb.toggles where entity = "
                                             + std::to_string(entity) + " and upper(toggleid) = '" + toggle + "'");
}

class History : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("history_test", true);
        f = std::make_unique<FormUnderTest>("history_test");
        // The history is pointed at this test's temporary folder before the first load, so the
        // records each test reads are only its own.
        f->form->historyFiles = editing::HistoryFiles(folder.path().toStdString());
        // A load that raises any message box fails the setup here.
        f->load();
        ASSERT_TRUE(f->boxes.empty()) << f->lastError();
    }
    // Applies server settings typed into the editors to `entity`, ticks it
    // alone and writes it back.
    void writeBack(int entity, const QString& host, const QString& port, const QString& password = {})
    {
        // The company is focused first, because cxButton3 applies the editors to the focused row
        // only.
        f->focusRow(f->rowOfEntity(entity));
        (*f)->LabeledEdit1->setText(host);
        (*f)->LabeledEdit4->setText(port);
        // An empty password leaves the editor as it stands, so a later write-back of the same
        // company does not send a password again.
        if (!password.isEmpty())
            (*f)->LabeledEdit6->setText(password);
        (*f)->cxButton3->click();
        (*f)->UnCheckAll1->trigger();
        auto* m = (*f)->v_query->model();
        m->setData(f->cellOf(entity, 0), Qt::Checked, Qt::CheckStateRole);
        (*f)->cxButton4->click();
        // An ASSERT in a void helper only leaves the helper; the calling test goes on and reports
        // the failure.
        ASSERT_TRUE(f->boxes.empty()) << f->lastError();
    }
    std::string file() const
    {
        // The history file is chosen by host, port and database, so both write-backs of a test
        // land in the same file.
        return f->form->historyFiles.path("127.0.0.1", testServer().port, "history_test");
    }
    // Opens "History…" and hands its window to `use`.
    void inHistory(const std::function<void(app::HistoryDialog&)>& use)
    {
        // This flag proves the button reached the dialog rather than stopping at an error box.
        bool shown = false;
        (*f)->runHistory = [&](app::HistoryDialog& dialog) {
            shown = true;
            use(dialog);
        };
        (*f)->cxButton8->click();
        ASSERT_TRUE(shown) << f->lastError();
    }

    // Members are destroyed in reverse order, so the form, declared after the folder, is gone
    // before its history folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<FormUnderTest> f;
};

}  // namespace

TEST_F(History, AWriteBackIsRecordedAndARestorePutsItBackButWhatChangedSince)
{
    // The first write-back sets host, port 2525 and a password; the second changes only the host,
    // so later the port counts as unchanged since and the host does not.
    writeBack(1, "relay.first.example", "2525", "First-Pw-1");
    writeBack(1, "relay.second.example", "2525");
    ASSERT_EQ(stored(1, "SMTP_HOST"), "relay.second.example");
#ifndef Q_OS_WIN  // mode bits say nothing there: an ACL (save_file_tests)
    // Group and other read bits must both be clear.
    EXPECT_EQ(QFile(QString::fromStdString(file())).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "owner-only";
#endif
    EXPECT_EQ(readFile(file()).find("First-Pw-1"), std::string::npos) << "a password is kept as changed only";
    EXPECT_NE((*f)->lblStatus->text().indexOf("recorded in the history"), -1) << (*f)->lblStatus->text().toStdString();

    // Counts how often the preview hook runs; exactly one restore is expected to preview.
    int previews = 0;
    inHistory([&](app::HistoryDialog& dialog) {
        const auto shown = dialog.shownRecords();
        ASSERT_EQ(shown.size(), 2u) << "newest first";
        EXPECT_EQ(shown[0]->companies.at(0).settings.at(0).after, "relay.second.example");
        const editing::HistoryRecord& first = *shown[1];
        EXPECT_EQ(first.dbUser, "postgres");
        EXPECT_EQ(first.statements, 1u + 14u) << "the table's guard and company 1's calls";
        EXPECT_EQ(first.companies.size(), 1u);
        // The filter narrows shownRecords: "7" matches neither record, while "nordhavn", a text
        // the hosts typed here do not contain, still keeps both.
        dialog.setFilter("7");
        EXPECT_TRUE(dialog.shownRecords().empty());
        dialog.setFilter("nordhavn");
        ASSERT_EQ(dialog.shownRecords().size(), 2u);

        // The first one back: the port and password as they were, the host
        // (changed since) only when ticked.
        dialog.open(1);
        (*f)->runPreview = [&](app::PreviewDialog& preview) {
            ++previews;
            const auto& company = preview.preview().companies.at(0);
            // Each change name gets its left-out note appended, so a single comparison checks both
            // which changes are included and why the others are not.
            std::vector<std::string> names, notes = company.notes;
            for (const auto& ch : company.changes)
                names.push_back(ch.name + (ch.included ? "" : " (left out: " + ch.note + ")"));
            EXPECT_EQ(names, (std::vector<std::string>{
                                 "smtp_host (left out: changed since: now relay.second.example)", "smtp_port"}));
            EXPECT_EQ(notes, (std::vector<std::string>{
                                 "smtp_password: the history never kept it, so it cannot be put back"}));
            // Returning true lets the restore go on after the preview.
            return true;
        };
        dialog.restoreButton->click();
        // The list is newest first, so the restore's own record now stands at index 0.
        ASSERT_EQ(dialog.shownRecords().size(), 3u) << "the restore is recorded too";
        EXPECT_EQ(dialog.shownRecords()[0]->kind, "restore");
    });
    EXPECT_EQ(previews, 1);
    ASSERT_TRUE(f->boxes.empty()) << f->lastError();
    // The port goes back to 587, the value before the first write-back: the second write-back left
    // it at 2525, so nothing changed it since.
    EXPECT_EQ(stored(1, "SMTP_PORT"), "587");
    EXPECT_EQ(stored(1, "SMTP_HOST"), "relay.second.example") << "changed since: kept unless ticked";
    // The history never kept the old password, so the one the first write-back set stays.
    EXPECT_EQ(stored(1, "SMTP_PASSWORD"), "First-Pw-1");

    // Ticked, the later change goes back too.
    inHistory([&](app::HistoryDialog& dialog) {
        // With the restore added at the top, the first write-back has moved from index 1 to index
        // 2.
        dialog.open(2);  // the first write-back, below the restore and the second
        (*f)->runPreview = [&](app::PreviewDialog& preview) {
            auto* model = preview.changes->model();
            // In the changes tree the first company is the top-level row 0 and its first child is
            // the host change.
            const QModelIndex host = model->index(0, 0, model->index(0, 0));
            // An rfind at position 0 that returns 0 is a "starts with" check.
            EXPECT_EQ(host.data().toString().toStdString().rfind("smtp_host", 0), 0u);
            // Ticking the host includes the change that was left out before.
            model->setData(host, Qt::Checked, Qt::CheckStateRole);
            return true;
        };
        dialog.restoreButton->click();
    });
    // With the host ticked, it returns to the value it had before the first write-back.
    EXPECT_EQ(stored(1, "SMTP_HOST"), "mail.nordhavnfreight.dk");
}

TEST_F(History, AHistoryThatCannotBeWrittenLeavesTheWriteBackDoneAndSaysSo)
{
    // Each case damages the history file in one way and names the phrase the status line must
    // carry for it.
    const struct {
        const char* what;
        std::function<void(const QString& path)> spoil;
        const char* said;
    } cases[] = {
        {"damaged", [](const QString& path) { QFile f(path); f.open(QIODevice::WriteOnly); f.write("not a history\n"); },
         "is damaged"},
        {"torn", [](const QString& path) {
             QFile f(path);
             f.open(QIODevice::Append);
             f.write("{\"when\": \"2026");  // a record cut short
         },
         "its last record is incomplete"},
        {"newer", [](const QString& path) {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("{\"format\":\"smtp-settings-history\",\"version\":9}\n");
         },
         "newer version"},
        {"not writable", [](const QString& path) { QDir().mkpath(path); }, "cannot be written"},
    };
    // The port goes up with each write-back, so every write-back really changes the stored value:
    // 2600 and 2601 for the first case, and so on.
    int port = 2600;
    for (const auto& c : cases) {
        writeBack(2, "relay.example", QString::number(port++));  // a history to spoil
        const QString path = QString::fromStdString(file());
        if (std::string(c.what) != "torn")
            QFile::remove(path);
        c.spoil(path);
        // A snapshot taken after the damage; it stays empty when the path is a directory.
        const std::string before = QFileInfo(path).isFile() ? readFile(path.toStdString()) : "";
        // Only log lines added after this count, so each case looks at its own messages alone.
        const std::size_t logged = f->logged().size();
        writeBack(2, "relay.example", QString::number(port++));
        // port - 1 is the port of the write-back just made.
        EXPECT_EQ(stored(2, "SMTP_PORT"), std::to_string(port - 1)) << c.what << ": written all the same";
        const std::string status = (*f)->lblStatus->text().toStdString();
        EXPECT_NE(status.find("could not be written to the history"), std::string::npos) << c.what << ": " << status;
        EXPECT_NE(status.find(c.said), std::string::npos) << c.what << ": " << status;
        bool inLog = false;
        for (std::size_t i = logged; i < f->logged().size(); ++i)
            inLog = inLog || f->logged()[i].find("could not be written") != std::string::npos;
        EXPECT_TRUE(inLog) << c.what;
        // The check that the file was never written into only applies where a file exists.
        if (QFileInfo(path).isFile())
            EXPECT_EQ(readFile(path.toStdString()), before) << c.what << ": never written into";
        // Both the file and the directory form are removed, so the next case starts without any
        // history.
        QFile::remove(path);
        QDir(path).removeRecursively();
    }

    // "History…" of a damaged file names it, and changes nothing.
    QFile spoilt(QString::fromStdString(file()));
    ASSERT_TRUE(spoilt.open(QIODevice::WriteOnly));
    spoilt.write("garbage\n");
    spoilt.close();
    (*f)->runHistory = [](app::HistoryDialog&) { FAIL() << "a damaged history is not listed"; };
    (*f)->cxButton8->click();
    EXPECT_NE(f->lastError().find(file()), std::string::npos) << f->lastError();
    // Opening the history must leave the damaged file byte for byte as it was.
    EXPECT_EQ(readFile(file()), "garbage\n");
}
