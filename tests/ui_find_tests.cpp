// Finding companies: the sort by a header, the find box, ticking the
// companies shown, and the company the window is on through all of them.
#include "editing/shown_companies.h"
#include "ui_support.h"

#include <QAction>
#include <QHeaderView>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Eight companies; 4 and 20 share a host, 9 has none.
const char* kCompanies =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
    "(3, 'SMTP_HOST', 'mail.beta'), (3, 'SMTP_PORT', '2525'), (3, 'SMTP_SSLTYPE', '3'),"
    "(4, 'SMTP_HOST', 'relay.example'), (4, 'SMTP_PORT', '25'), (4, 'SMTP_TLSType', '1'),"
    "(5, 'SMTP_HOST', 'Alpha.mail'), (5, 'SMTP_PORT', '465'), (5, 'SMTP_SSLTYPE', '3'),"
    "(9, 'SMTP_PORT', '587'),"
    "(11, 'SMTP_HOST', 'mail.alpha'), (11, 'SMTP_PORT', '25'), (11, 'SMTP_USERNAME', 'eleven'),"
    "(20, 'SMTP_HOST', 'relay.example'), (20, 'SMTP_PORT', '465'),"
    "(30, 'SMTP_HOST', 'smtp.thirty'), (30, 'SMTP_PORT', '587'),"
    "(31, 'SMTP_HOST', 'smtp.thirty-one');"
    "insert into lysglb.mpy (fdid, description) values (3, 'Zeta Holdings'), (4, 'Four'), (5, 'Five'),"
    "(9, 'Nine'), (11, 'Eleven'), (20, 'Twenty'), (30, 'Thirty'), (31, 'Thirty-One')";

// Grid column indices: 1 holds the entity, 3 the host and 6 the port. The tests use column 0 as
// the tick box and 2 as the description.
constexpr int kHost = 3, kPort = 6, kEntity = 1;

// Each test rebuilds find_test with the eight companies of kCompanies and loads them; SetUp
// asserts that all eight arrived.
class Find : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("find_test", false);
        adminExec("find_test", kCompanies);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        ASSERT_EQ(f->session.grid().recordCount(), 8);
    }
    // The entities in the grid, top to bottom.
    std::vector<int> shown() const
    {
        // Reads the view's model, so the result follows the current sort and find filter rather
        // than the dataset's order.
        std::vector<int> out;
        auto* m = f->v_query->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out.push_back(m->index(r, kEntity).data().toInt());
        return out;
    }
    void clickHeader(int column)
    {
        QHeaderView* h = f->v_query->horizontalHeader();
        // Clicks the middle of the section on the header's viewport, so the header's own click
        // handling runs, as it would for a user.
        const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
    void find(const QString& text) { f->edtFind->setText(text); }
    // The company the grid highlights, or 0.
    int highlighted() const
    {
        const QModelIndex current = f->v_query->currentIndex();
        // No current index gives 0, which is how a company hidden by Find shows up in focus().
        return current.isValid() ? current.siblingAtColumn(kEntity).data().toInt() : 0;
    }
    // Label, editors, dataset cursor and grid on one company: "11 mail.alpha 11 11".
    std::string focus() const
    {
        // Joins the label text, the host editor, the dataset's _entity and the highlighted entity,
        // so one comparison proves all four agree.
        return f->cxLabel2->text().toStdString() + " " + f->LabeledEdit1->text().toStdString() + " "
             + f->session.grid().asText("_entity") + " " + std::to_string(highlighted());
    }
    std::string ticked() const
    {
        // Reads the table's _update column, comma-joined in entity order; coalesce turns the NULL
        // of no ticked row into "".
        return adminQueryOne("find_test",
                             "select coalesce(string_agg(_entity::text, ',' order by _entity), '') from smtp_stuff where _update");
    }
    void tickInGrid(int entity)
    {
        f->v_query->model()->setData(f.cellOf(entity, 0), Qt::Checked, Qt::CheckStateRole);
    }
    FormUnderTest f{"find_test"};
};

}  // namespace

TEST_F(Find, AHeaderClickSortsAscendingThenDescendingThenBackToEntityOrderAndTheFocusStays)
{
    f.focusRow(f.rowOfEntity(11));
    const std::string focused = "Selected Entity : 11 mail.alpha 11 11";
    ASSERT_EQ(focus(), focused);
    // A third click on the same header drops the sort and its indicator (-1). Ascending by host
    // puts 9, which has no host, first, then Alpha.mail, mail.alpha and mail.beta regardless of
    // case; descending still keeps 4 before 20 for their equal host. By port: 31 (none), then 4
    // and 11 (25), 5 and 20 (465), 9 and 30 (587), and 3 (2525). By description: Eleven, Five,
    // Four, Nine, Thirty, Thirty-One, Twenty, Zeta Holdings.
    const struct {
        int column;
        std::vector<int> order;
        int indicator;  // the header's sort indicator, -1 for none
    } clicks[] = {
        // no host first; case does not count; equal hosts in entity order
        {kHost, {9, 5, 11, 3, 4, 20, 30, 31}, kHost},
        {kHost, {31, 30, 4, 20, 3, 11, 5, 9}, kHost},
        {kHost, {3, 4, 5, 9, 11, 20, 30, 31}, -1},
        // a port is ordered as a number: 25 before 465 before 2525
        {kPort, {31, 4, 11, 5, 20, 9, 30, 3}, kPort},
        {kEntity, {3, 4, 5, 9, 11, 20, 30, 31}, kEntity},
        {kEntity, {31, 30, 20, 11, 9, 5, 4, 3}, kEntity},
        {2, {11, 5, 4, 9, 30, 31, 20, 3}, 2},  // Description
    };
    for (const auto& c : clicks) {
        clickHeader(c.column);
        EXPECT_EQ(shown(), c.order) << "column " << c.column;
        EXPECT_EQ(f->v_query->horizontalHeader()->sortIndicatorSection(), c.indicator);
        EXPECT_EQ(focus(), focused) << "column " << c.column;
    }
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    // The vertical header numbers rows by position, so entity 11, first under the description
    // sort, is row 1.
    EXPECT_EQ(f->v_query->model()->headerData(0, Qt::Vertical).toInt(), 1) << "rows numbered as shown";

    // An apply after sorting writes the company the window names.
    f->LabeledEdit1->setText("applied.after.sort");
    const std::size_t from = f.logged().size();
    // The apply finds company 11 by its entity, not by the row the sort has moved it to, and
    // exactly one update goes out.
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(adminQueryOne("find_test", "select string_agg(_entity::text, ',') from smtp_stuff "
                                         "where smtp_host = 'applied.after.sort'"),
              "11");
    ASSERT_EQ(f.statements(from).size(), 1u);
    EXPECT_NE(f.statements(from)[0].find("where _entity = 11"), std::string::npos) << f.statements(from)[0];
    EXPECT_EQ(focus(), "Selected Entity : 11 applied.after.sort 11 11");
    EXPECT_EQ(shown(), (std::vector<int>{11, 5, 4, 9, 30, 31, 20, 3})) << "a re-read keeps the sort";

    // Moving in the sorted grid follows the row shown there.
    f->v_query->setCurrentIndex(f->v_query->model()->index(2, kEntity));
    EXPECT_EQ(focus(), "Selected Entity : 4 relay.example 4 4");
}

TEST_F(Find, ATickClickedInASortedAndFoundGridLandsOnTheCompanyClicked)
{
    clickHeader(kHost);
    clickHeader(kHost);  // descending: 31, 30, 4, 20, 3, 11, 5, 9
    find("e");           // every company but 30: 31, 4, 20, 3, 11, 5, 9
    const std::vector<int> rows = shown();
    ASSERT_GE(rows.size(), 3u);
    // Under this sort and filter, row 2 is entity 20; the tick must reach that company, not
    // whichever company sits at row 2 of the unsorted table.
    const int clicked = rows[2];
    const QModelIndex cell = f->v_query->model()->index(2, 0);
    QRect box = f->v_query->visualRect(cell);
    // The click lands 10 pixels in from the cell's left edge at mid-height, inside the tick cell
    // of column 0.
    QTest::mouseClick(f->v_query->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 10, box.center().y()));
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(ticked(), std::to_string(clicked));
    EXPECT_EQ(f->v_query->model()->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(f->lblTicked->text(), "1 ticked");

    // Across a lost link the tick stays on that company's cell, shown amber, and
    // the next action writes it there.
    cutLink("find_test");
    const int other = rows[0];
    // With the session ended, this tick on row 0 fails with the lost-link message. Only that cell
    // turns italic, and the count already includes it.
    f->v_query->model()->setData(f->v_query->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(f.lastError().rfind("The link to the server was lost", 0), 0u) << f.lastError();
    for (int r = 0; r < int(rows.size()); ++r)
        EXPECT_EQ(f->v_query->model()->index(r, 0).data(Qt::FontRole).value<QFont>().italic(), r == 0) << r;
    EXPECT_EQ(f->lblTicked->text(), "2 ticked");
    f.boxes.clear();
    f.focusRow(f.rowOfEntity(clicked));
    f->cxButton3->click();  // any action writes the pending tick first
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Both ticks are now in the table, listed in entity order, so the smaller entity comes first.
    EXPECT_EQ(ticked(), std::to_string(std::min(clicked, other)) + "," + std::to_string(std::max(clicked, other)));
}

TEST_F(Find, TheFindBoxShowsTheCompaniesHoldingTheTextInAnyShownColumn)
{
    // Matching ignores case and searches the text each column shows, list columns included: 3 and
    // 5 both hold SSL type 3, and only 4 holds TLS type 1. A company that matches in two columns,
    // like 11 for "eleven", is listed once, and each count is out of the eight loaded.
    const struct {
        const char* text;
        std::vector<int> shown;
        const char* count;
    } cases[] = {
        {"", {3, 4, 5, 9, 11, 20, 30, 31}, "8 of 8 companies shown"},
        {"MAIL.ALPHA", {11}, "1 of 8 companies shown"},  // case does not count
        {"alpha", {5, 11}, "2 of 8 companies shown"},
        {"zeta hold", {3}, "1 of 8 companies shown"},       // a description
        {"sslvTLSv1", {3, 5}, "2 of 8 companies shown"},    // a list column, by the text it shows
        {"implicit", {4}, "1 of 8 companies shown"},        // the TLS column's item
        {"2525", {3}, "1 of 8 companies shown"},
        {"thirty", {30, 31}, "2 of 8 companies shown"},
        {"eleven", {11}, "1 of 8 companies shown"},         // description and user name: once
        {"no such company", {}, "0 of 8 companies shown"},
    };
    for (const auto& c : cases) {
        find(QString::fromUtf8(c.text));
        EXPECT_EQ(shown(), c.shown) << c.text;
        EXPECT_EQ(f->lblFindCount->text().toStdString(), c.count) << c.text;
    }
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
}

TEST_F(Find, EscAndTheClearButtonShowAllAgainAndCtrlFGoesToTheBox)
{
    EXPECT_EQ(f->edtFind->placeholderText(), "Find");
    EXPECT_EQ(f->findChild<QLabel*>("lblFind")->text(), "Find");
    EXPECT_EQ(f->findChild<QLineEdit*>("edtFind"), f->edtFind);
    EXPECT_TRUE(f->FindBar1->isVisible());
    // Compared in window coordinates: the find bar sits higher than the grid.
    EXPECT_LT(f->FindBar1->mapTo(&*f, QPoint()).y(), f->v_query->mapTo(&*f, QPoint()).y()) << "above the grid";
    EXPECT_LT(f->minimumSizeHint().width(), 400) << "the find bar does not widen the window";
    f->activateWindow();
    // The test waits until the window is active before sending Ctrl+F to it, and fails if it never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*f));
    // Starting on the Log tab with focus in an editor shows that Ctrl+F both switches back to tab
    // 0 and moves focus into the find box.
    f->cxPageControl1->setCurrentIndex(1);  // the Log tab
    f->LabeledEdit1->setFocus();
    QTest::keyClick(&*f, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(f->cxPageControl1->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), f->edtFind);

    QTest::keyClicks(f->edtFind, "Relay");
    EXPECT_EQ(shown(), (std::vector<int>{4, 20}));
    // Esc empties the box, and all eight companies show again.
    QTest::keyClick(f->edtFind, Qt::Key_Escape);
    EXPECT_EQ(f->edtFind->text(), "");
    EXPECT_EQ(shown().size(), 8u);

    QTest::keyClicks(f->edtFind, "relay");
    // The clear button is the line edit's QToolButton child whose default action is Qt's clear
    // action, found by that action's object name; ASSERT_NE stops the test when no such button
    // turns up.
    auto* clearAction = f->edtFind->findChild<QAction*>("_q_qlineeditclearaction");
    QToolButton* clear = nullptr;
    for (auto* b : f->edtFind->findChildren<QToolButton*>())
        if (clearAction && b->defaultAction() == clearAction)
            clear = b;
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(f->edtFind->text(), "");
    EXPECT_EQ(shown().size(), 8u);
    EXPECT_EQ(f->lblFindCount->text(), "8 of 8 companies shown");

    // Ctrl+F again selects what the box holds, so typing replaces it.
    f->edtFind->setText("relay");
    // Ctrl+F selects the box's text, so the typed "thirty" replaces "relay" instead of adding to
    // it.
    f->LabeledEdit1->setFocus();
    QTest::keyClick(&*f, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "thirty");
    EXPECT_EQ(f->edtFind->text(), "thirty");
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
}

TEST_F(Find, AFocusedCompanyHiddenByFindStaysFocusedAndSaysSo)
{
    f.focusRow(f.rowOfEntity(11));
    // Typed but not applied: the editors must keep this value while Find hides 11.
    f->LabeledEdit4->setText("2626");  // typed, not applied
    find("relay");
    EXPECT_EQ(shown(), (std::vector<int>{4, 20}));
    EXPECT_EQ(focus(), "Selected Entity : 11 mail.alpha 11 0") << "no row highlighted, the editors kept";
    EXPECT_EQ(f->LabeledEdit4->text(), "2626");
    EXPECT_EQ(f->lblFindFocus->text(), "Selected Entity 11 is hidden by Find");

    // "Apply Settings to Current Record" writes the company the label names, hidden or not.
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(adminQueryOne("find_test", "select string_agg(_entity::text, ',') from smtp_stuff where smtp_port = '2626'"),
              "11");
    EXPECT_EQ(focus(), "Selected Entity : 11 mail.alpha 11 0");

    // Shown again: highlighted again.
    find("mail");
    // "mail" shows 3, 5 and 11, so 11 is highlighted again and the hidden-company note clears.
    EXPECT_EQ(focus(), "Selected Entity : 11 mail.alpha 11 11");
    EXPECT_EQ(f->lblFindFocus->text(), "");

    // A reload keeps a hidden company focused while it exists, and when it is
    // gone takes the first company shown, not the first row of the table.
    find("relay");
    // With "relay" still in the box, a reload keeps 11 focused but hidden. Once 11's toggles are
    // deleted it is gone from the load, and the focus moves to 4, the first company "relay" shows.
    f.load();
    EXPECT_EQ(focus(), "Selected Entity : 11 mail.alpha 11 0");
    adminExec("find_test", "delete from lysglb.toggles where entity = 11");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(focus(), "Selected Entity : 4 relay.example 4 4");
    EXPECT_EQ(f->lblFindFocus->text(), "");

    // With nothing shown after a reload there is no company to act on.
    find("nothing matches this");
    adminExec("find_test", "delete from lysglb.toggles where entity = 4");
    // With 4 deleted as well and a find that matches nothing, the label empties and the apply logs
    // no statement.
    f.load();
    EXPECT_EQ(f->cxLabel2->text(), "");
    const std::size_t from = f.logged().size();
    f->cxButton3->click();
    EXPECT_NE(f.lastError().find("No company is selected"), std::string::npos) << f.lastError();
    EXPECT_EQ(f.logged().size(), from);
}

TEST_F(Find, TickAndUntickShownSendOneStatementAndLeaveHiddenCompaniesAlone)
{
    // 4 is ticked before Find hides it; "mail" shows only 3, 5 and 11.
    tickInGrid(4);  // hidden below, ticked before
    EXPECT_EQ(f->lblTicked->text(), "1 ticked");
    find("mail");
    ASSERT_EQ(shown(), (std::vector<int>{3, 5, 11}));
    EXPECT_EQ(f->lblTicked->text(), "1 ticked, 1 of them hidden by Find");
    // The host sort shows that the statement lists the entities in entity order, not in the order
    // shown.
    clickHeader(kHost);  // the order shown does not change the statement

    const struct {
        QAction* TForm1::*action;
        const char* statement;
        const char* ticked;
        const char* status;
    } cases[] = {
        {&TForm1::TickShown1, "update smtp_stuff set _update = $$t$$ where _entity in (3,5,11)", "3,4,5,11",
         "4 ticked, 1 of them hidden by Find"},
        {&TForm1::TickShown1, "update smtp_stuff set _update = $$t$$ where _entity in (3,5,11)", "3,4,5,11",
         "4 ticked, 1 of them hidden by Find"},
        {&TForm1::UntickShown1, "update smtp_stuff set _update = $$f$$ where _entity in (3,5,11)", "4",
         "1 ticked, 1 of them hidden by Find"},
    };
    for (const auto& c : cases) {
        // Each action is triggered through a pointer to a member of TForm1. Running TickShown1
        // twice gives the same statement and the same state both times.
        const std::size_t from = f.logged().size();
        ((*f).*c.action)->trigger();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        EXPECT_EQ(f.statements(from), std::vector<std::string>{c.statement});
        EXPECT_EQ(ticked(), c.ticked);
        EXPECT_EQ(f->lblTicked->text().toStdString(), c.status);
        // The three shown rows are all ticked, except after the untick, whose expected ticked list
        // is "4".
        for (int r = 0; r < 3; ++r)  // the grid shows the ticks written
            EXPECT_EQ(f->v_query->model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked,
                      std::string(c.ticked) != "4");
    }
    f->TickShown1->trigger();
    find("");
    EXPECT_EQ(f->lblTicked->text(), "4 ticked");

    // Nothing shown: nothing sent, and said.
    find("no such company");
    // With nothing shown, no statement is sent and one box that is not an error explains why.
    std::size_t from = f.logged().size();
    f->UntickShown1->trigger();
    EXPECT_EQ(f.logged().size(), from);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, editing::kNoCompanyShown);
    EXPECT_FALSE(f.boxes[0].error);
    EXPECT_EQ(ticked(), "3,4,5,11");
    f.boxes.clear();

    // Check All and UnCheck All keep their statements and reach hidden rows too.
    find("relay");
    // Check All and UnCheck All ignore the filter: they reach all eight rows, six of them hidden
    // under "relay", which shows only 4 and 20. Their statements have no where clause.
    from = f.logged().size();
    f->CheckAll1->trigger();
    EXPECT_EQ(ticked(), "3,4,5,9,11,20,30,31");
    EXPECT_EQ(f->lblTicked->text(), "8 ticked, 6 of them hidden by Find");
    f->UnCheckAll1->trigger();
    EXPECT_EQ(ticked(), "");
    EXPECT_EQ(f.statements(from), (std::vector<std::string>{"update smtp_stuff set _update = $$t$$;",
                                                             "update smtp_stuff set _update = $$f$$"}));
    EXPECT_EQ(f->lblTicked->text(), "0 ticked");
}

TEST_F(Find, TheWriteBackWritesTickedCompaniesHiddenByFindAndItsPreviewListsThem)
{
    tickInGrid(4);
    tickInGrid(11);
    find("relay");  // 11 hidden
    EXPECT_EQ(f->lblTicked->text(), "2 ticked, 1 of them hidden by Find");
    std::vector<int> previewed;
    // Records the companies the preview lists and returns true so the write goes on.
    f.onPreview = [&](app::PreviewDialog& dialog) {
        for (const auto& company : dialog.preview().companies)
            previewed.push_back(company.entity);
        return true;
    };
    const std::size_t from = f.logged().size();
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Sorted because only which companies were listed is checked, not the preview's order.
    std::sort(previewed.begin(), previewed.end());
    EXPECT_EQ(previewed, (std::vector<int>{4, 11}));
    int calls4 = 0, calls11 = 0;
    for (const auto& s : f.statements(from)) {
        calls4 += s.find("lysglb.update_toggles(4, ") != std::string::npos;
        calls11 += s.find("lysglb.update_toggles(11, ") != std::string::npos;
    }
    EXPECT_GT(calls4, 0);
    EXPECT_GT(calls11, 0);
}

// A SQL_ASCII database's Windows-1252 bytes are found by the text they show.
TEST(FindLegacyEncoding, WindowsBytesOfASqlAsciiDatabaseMatchAsShown)
{
    const std::string db = "find_sqlascii";
    // A SQL_ASCII database with a C locale stores non-ASCII bytes without checking them. The rows
    // mix two kinds of such bytes, and each case names the companies its text must find, in the
    // grid's entity order.
    makeDatabase(db, false, "encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C'");
    adminExec(db, "insert into lysglb.toggles values "
                  "(1, 'SMTP_HOST', 'smtp.m\xc3\xbcller.de'), (2, 'SMTP_HOST', 'mail.caf\xe9.fr'),"
                  "(2, 'SMTP_SUBJECT', 'Rechnung \x80 5'), (3, 'SMTP_HOST', 'mail.cafe.fr');"
                  "insert into lysglb.mpy values (1, 'M\xc3\xbcller'), (2, 'Caf\xe9 Noir'), (3, 'Cafe Blanc')");
    FormUnderTest f(db);
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    const struct {
        const char* text;
        std::vector<int> shown;
    } cases[] = {
        {"CAFÉ", {2}},           // Windows-1252 é, either case
        {"café noir", {2}},
        {"cafe", {3}},           // an e is no é
        {"€", {2}},              // 0x80
        {"MÜLLER", {1}},         // UTF-8 in the same database
        {"caf", {2, 3}},
    };
    for (const auto& c : cases) {
        f->edtFind->setText(QString::fromUtf8(c.text));
        std::vector<int> shown;
        // Column 1 holds the entity.
        for (int r = 0; r < f->v_query->model()->rowCount(); ++r)
            shown.push_back(f->v_query->model()->index(r, 1).data().toInt());
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}
