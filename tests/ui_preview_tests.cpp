// The write-back preview dialog on real widgets.
#include "test_server.h"
#include "app/preview_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

using editing::PlannedCompany;
using app::PreviewDialog;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Holds one captured reportError call.
struct Failure {
    QString title, message;
};

// Builds a preview of four planned companies against stored toggles and shows a real
// PreviewDialog. Its file chooser and error reporter are swapped for lambdas that read chosen and
// append to failures, so no native dialog or message box opens.
class PreviewDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set on the parent so the first test can check that the dialog takes the parent's font.
        QFont font("DejaVu Sans", 13);
        parent.setFont(font);
        // The companies are listed out of order (4, 2, 3, 1) so the tree's sorting by entity
        // shows. Bravo's name holds a newline, and entity 3 has no name.
        planned = {
            {4, "Delta", {{"smtp_host", "d"}, {"smtp_password", "same"}}},
            {2, "Bravo\nLtd", {{"smtp_host", "new'host"}, {"smtp_password", "n3w;pw"}, {"smtp_usessl", "True"}}},
            {3, std::nullopt, {{"smtp_host", "c"}, {"smtp_bcc", "x@y"}}},
            {1, "Alpha", {{"smtp_host", "a"}}},
        };
        // Stored ids differ in case from the planned names. Entities 1 and 4 match what is sent
        // and stay unchanged. Entity 2 changes host, password and usessl, whose stored "1" is
        // expected to show as False. Entity 3 has no stored bcc, so it changes one setting. That
        // makes 2 companies and 4 settings.
        const std::vector<editing::StoredToggle> stored{
            {1, "SMTP_HOST", "a"},           {2, "SMTP_HOST", "old"},  {2, "SMTP_PASSWORD", "0ld;pw"},
            {2, "smtp_usessl", "1"},         {3, "Smtp_Host", "c"},    {4, "SMTP_HOST", "d"},
            {4, "SMTP_PASSWORD", "same"},
        };
        preview = editing::previewWriteBack(planned, stored);
        calls = QString::fromStdString(editing::callsText(planned));
        // The undo text holds non-ASCII characters so the save test can compare the file byte for
        // byte.
        dialog = std::make_unique<PreviewDialog>(
            preview, calls, [] { return std::string("-- undo\nselect 'Grüße';\n"); },
            "smtp-undo-db-2024.sql", &parent);
        dialog->chooseUndoFile = [this] { return chosen; };
        dialog->reportError = [this](const QString& t, const QString& m) { failures.push_back({t, m}); };
        dialog->show();
        // Waits until the window is exposed so that key and mouse events reach real widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Reads a cell's display text, under parentIndex for a company's child rows.
    QString cell(int row, int column, const QModelIndex& parentIndex = {}) const
    {
        const auto* m = dialog->changes->model();
        return m->data(m->index(row, column, parentIndex)).toString();
    }
    QModelIndex top(int row) const { return dialog->changes->model()->index(row, 0); }

    QWidget parent;
    std::vector<PlannedCompany> planned;
    editing::WriteBackPreview preview;
    QString calls;
    std::unique_ptr<PreviewDialog> dialog;
    QString chosen;
    std::vector<Failure> failures;
};

}  // namespace

TEST_F(PreviewDialogTest, ListsTheChangesWithPasswordsMaskedUntilAsked)
{
    EXPECT_EQ(dialog->windowTitle(), "Preview of the write-back");
    EXPECT_EQ(dialog->font(), parent.font());
    EXPECT_EQ(dialog->summary->text(), "4 companies ticked: 2 change 4 settings, the others are unchanged");
    for (const char* name : {"summary", "showPasswords", "changes", "status", "writeButton", "cancelButton",
                             "copySqlButton", "saveUndoButton"})
        EXPECT_NE(dialog->findChild<QWidget*>(name), nullptr) << name;

    // Changed companies first, by entity, opened; the unchanged ones in one closed row.
    const auto* m = dialog->changes->model();
    ASSERT_EQ(m->rowCount(), 3);
    // The newline in the name is shown as the U+23CE symbol, which keeps the row on one line.
    // Entity 3 has no name, so its row shows the number and the count, in the singular for one
    // setting.
    EXPECT_EQ(cell(0, 0), "2  Bravo\u23CELtd  (3 settings change)");
    EXPECT_EQ(cell(1, 0), "3  (1 setting changes)");
    EXPECT_EQ(cell(2, 0), "2 unchanged companies");
    EXPECT_TRUE(dialog->changes->isExpanded(top(0)));
    EXPECT_TRUE(dialog->changes->isExpanded(top(1)));
    EXPECT_FALSE(dialog->changes->isExpanded(top(2)));
    // The unchanged companies are grouped under one closed row, sorted by entity.
    ASSERT_EQ(m->rowCount(top(2)), 2);
    EXPECT_EQ(cell(0, 0, top(2)), "1  Alpha");
    EXPECT_EQ(cell(1, 0, top(2)), "4  Delta");

    ASSERT_EQ(m->rowCount(top(0)), 3);
    // The columns are name, old value and new value. The password is masked on both sides.
    const QStringList bravo[] = {{"smtp_host", "old", "new'host"},
                                 {"smtp_password", "********", "********"},
                                 {"smtp_usessl", "False", "True"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(r, c, top(0)), bravo[r][c]) << r << "," << c;
    // The tooltip is masked too, so hovering gives nothing away.
    EXPECT_EQ(m->data(m->index(1, 2, top(0)), Qt::ToolTipRole).toString(), "********");
    ASSERT_EQ(m->rowCount(top(1)), 1);
    // A setting with no stored row shows (none) as its old value.
    EXPECT_EQ(cell(0, 1, top(1)), "(none)");
    EXPECT_EQ(cell(0, 2, top(1)), "x@y");

    // The click lands near the left edge at mid-height to hit the check box's indicator, so the
    // real mouse path toggles it.
    QTest::mouseClick(dialog->showPasswords, Qt::LeftButton, {}, QPoint(5, dialog->showPasswords->height() / 2));
    ASSERT_TRUE(dialog->showPasswords->isChecked());
    EXPECT_EQ(cell(1, 1, top(0)), "0ld;pw");
    EXPECT_EQ(cell(1, 2, top(0)), "n3w;pw");
    // Unticking masks the cells again; they are read back through the model.
    dialog->showPasswords->setChecked(false);
    EXPECT_EQ(cell(1, 1, top(0)), "********");
}

TEST_F(PreviewDialogTest, EnterWritesEscCancels)
{
    // Enter means Write from the list, the check box and the other buttons alike.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog->changes, dialog->showPasswords, dialog->copySqlButton,
                                                      dialog->saveUndoButton}) {
        // Clearing the result lets each pass prove its own acceptance. Accepting hid the dialog,
        // so it is shown again.
        dialog->setResult(-1);
        dialog->show();
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted) << w->objectName().toStdString();
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(dialog->status->text().isEmpty());  // neither copied nor saved

    dialog->show();
    dialog->changes->setFocus();
    QTest::keyClick(dialog->changes, Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);

    dialog->show();
    dialog->cancelButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    dialog->show();
    dialog->writeButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PreviewDialogTest, CopySqlPutsTheCallsOnTheClipboard)
{
    // Seeding the clipboard with other text proves that the button replaced it.
    QApplication::clipboard()->setText("something else");
    dialog->copySqlButton->click();
    EXPECT_EQ(QApplication::clipboard()->text(), calls);
    // After the warning line, entity 4's calls come first, in planned order rather than sorted by
    // entity.
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(
        "-- Every value as Write sends it, passwords included, in clear: keep this as you would the passwords.\n"
        "select lysglb.update_toggles(4, 'smtp_host', 'd');\nselect lysglb.update_toggles(4, 'smtp_password', "));
    // Copying leaves the dialog open.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(PreviewDialogTest, SaveUndoScriptWritesTheChosenFile)
{
    const auto folder = std::filesystem::temp_directory_path() / "ui_preview_undo";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // An empty path stands for the user cancelling, and no file is written.
    chosen.clear();  // cancelled
    dialog->saveUndoButton->click();
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A space and an accented letter in the name test non-ASCII paths.
    chosen = QString::fromStdString((folder / "undo é.sql").string());
    dialog->saveUndoButton->click();
    EXPECT_EQ(testing_support::readFile((folder / "undo é.sql").string()), "-- undo\nselect 'Grüße';\n");
    EXPECT_TRUE(dialog->status->text().contains(chosen));
    EXPECT_TRUE(failures.empty());

    // The parent folder does not exist. Saving must fail, report one failure naming the path, and
    // not create the folder.
    chosen = QString::fromStdString((folder / "missing" / "undo.sql").string());
    EXPECT_FALSE(dialog->saveUndoScript());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].message.contains(chosen)) << failures[0].message.toStdString();
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_TRUE(dialog->isVisible());
    std::filesystem::remove_all(folder);
}

// Not a timed test: checks a large preview's list and prints what opening it took.
TEST(PreviewDialogLarge, ThousandCompaniesOpenWholeAndScroll)
{
    static const char* const names[] = {"smtp_host", "smtp_from", "smtp_subject", "smtp_port", "smtp_username",
                                        "smtp_password", "smtp_smtpauth", "smtp_body", "smtp_usessl",
                                        "smtp_ssltype", "smtp_tlstype", "smtp_bcc", "smtp_replyto",
                                        "smtp_replytouser"};
    std::vector<PlannedCompany> planned;
    std::vector<editing::StoredToggle> stored;
    for (int e = 1; e <= 1000; ++e) {
        PlannedCompany p{e, "Company " + std::to_string(e), {}};
        for (const char* n : names) {
            // Three of the fourteen settings are booleans sent as True.
            const bool boolean = std::string_view(n) == "smtp_smtpauth" || std::string_view(n) == "smtp_usessl"
                              || std::string_view(n) == "smtp_replytouser";
            // Companies whose entity is not a multiple of ten store "0" for every setting, which
            // differs from each sent value. Multiples of ten store "-1" for booleans and the sent
            // text otherwise, which count as unchanged. So 900 companies change 14 settings each,
            // 12600 in all.
            p.settings.emplace_back(n, boolean ? std::string("True") : std::string("new value of ") + n);
            // One company in ten already holds what is sent.
            stored.push_back({e, n, e % 10 != 0 ? "0" : boolean ? std::string("-1") : std::string("new value of ") + n});
        }
        planned.push_back(std::move(p));
    }
    // One timer spans comparing, showing and scrolling; the times are printed, not asserted.
    QElapsedTimer timer;
    timer.start();
    const auto preview = editing::previewWriteBack(planned, stored);
    const qint64 compared = timer.elapsed();
    PreviewDialog dialog(preview, QString::fromStdString(editing::callsText(planned)), [] { return std::string(); },
                         "undo.sql");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Repainting at once puts the first paint inside the measured time.
    dialog.repaint();
    const qint64 opened = timer.elapsed();
    auto* bar = dialog.changes->verticalScrollBar();
    bar->setValue(bar->maximum());
    dialog.changes->viewport()->repaint();
    bar->setValue(0);
    dialog.changes->viewport()->repaint();
    const qint64 scrolled = timer.elapsed();
    std::cout << "1,000 companies x 14 settings: compared in " << compared << " ms, dialog shown in "
              << opened - compared << " ms, scrolled to the end and back in " << scrolled - opened << " ms\n";

    EXPECT_EQ(dialog.summary->text(), "1000 companies ticked: 900 change 12600 settings, the others are unchanged");
    const auto* m = dialog.changes->model();
    // That is 900 changed companies plus one group row for the 100 unchanged. Row 899 is the last
    // changed company, with 14 children, and row 900 is the group.
    ASSERT_EQ(m->rowCount(), 901);
    EXPECT_EQ(m->rowCount(m->index(899, 0)), 14);
    EXPECT_EQ(m->rowCount(m->index(900, 0)), 100);
    // A scroll bar maximum above zero shows that the opened list is longer than the view.
    EXPECT_GT(bar->maximum(), 0);
}
