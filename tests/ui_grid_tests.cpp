// The grid, the detail editors that follow it, and the popup menu.
#include "ui_support.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Five companies; 2 has every setting NULL but SSL type "2".
const char* kGridRows =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
    "(2, 'SMTP_SSLTYPE', '2'),"
    "(3, 'SMTP_SSLTYPE', '7'), (3, 'SMTP_TLSType', '1'), (3, 'SMTP_HOST', 'three'),"
    "(4, 'SMTP_SSLTYPE', ' 2'), (4, 'SMTP_TLSType', '3'),"
    "(5, 'SMTP_SSLTYPE', 'abc'), (5, 'SMTP_HOST', 'five'), (5, 'SMTP_TLSType', '2'), (5, 'SMTP_BODY', 'five body'),"
    "(12, 'SMTP_HOST', 'mail.twelve'), (12, 'SMTP_FROM', 'from@12'), (12, 'SMTP_SUBJECT', 'subj'),"
    "(12, 'SMTP_PORT', '25'), (12, 'SMTP_USERNAME', 'u12'), (12, 'SMTP_PASSWORD', 'pw12'),"
    "(12, 'SMTP_SMTPAUTH', '-1'), (12, 'SMTP_USESSL', '-1'), (12, 'SMTP_SSLTYPE', '3'), (12, 'SMTP_TLSType', '0'),"
    "(12, 'SMTP_BCC', 'bcc@12'), (12, 'SMTP_REPLYTO', 'reply@12'), (12, 'SMTP_REPLYTOUSER', '-1');"
    "insert into lysglb.mpy (fdid, description) values (2, 'Two'), (3, 'Three'), (12, 'Twelve')";

// Fixture member f is built with the fixture, before SetUp runs, so the database is made and
// filled between the form's construction and its first load.
class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("grid_test", false);
        adminExec("grid_test", kGridRows);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
        // One grid row per entity that has toggles: 2, 3, 4, 5 and 12.
        ASSERT_EQ(f->session.grid().recordCount(), 5);
    }
    QAbstractItemModel* model() { return f->v_query->model(); }
    // Display text of one cell in the entity's row, which is how the list columns show item texts
    // instead of raw values.
    QString shown(int entity, int column) { return model()->index(f.rowOfEntity(entity), column).data().toString(); }
    // Packs every detail editor into one pipe-separated string in a fixed order. It holds the
    // eight line edits, then the auth and SSL boxes as "x" or "-", the SSL and TLS combo indexes,
    // the reply-to-user box, the body and finally the label.
    std::string editors()
    {
        auto t = [](QLineEdit* e) { return e->text().toStdString() + "|"; };
        auto b = [](QCheckBox* c) { return std::string(c->isChecked() ? "x|" : "-|"); };
        return t(f->edtBCC) + t(f->edtReplyTo) + t(f->LabeledEdit1) + t(f->LabeledEdit2) + t(f->LabeledEdit3)
             + t(f->LabeledEdit4) + t(f->LabeledEdit5) + t(f->LabeledEdit6) + b(f->authCheck) + b(f->SSLCheck)
             + std::to_string(f->SSLCombo->currentIndex()) + "|" + std::to_string(f->TLSCombo->currentIndex()) + "|"
             + b(f->ReplytoUserCheck) + f->memBody->toPlainText().toStdString() + "|"
             + f->cxLabel2->text().toStdString();
    }
    FormUnderTest f{"grid_test"};
};

}  // namespace

TEST_F(Grid, ColumnsStandInOrderWithCaptionsAndOnlyThreeAreEditable)
{
    const struct {
        const char* name;
        const char* header;
        bool editable;
    } columns[] = {
        {"v_query_update", "Update DB", true},      {"v_query_entity", "Entity", false},
        {"v_queryColumn1", "Description", true},    {"v_querysmtp_host", "smtp_host", false},
        {"v_querysmtp_from", "smtp_from", false},   {"v_querysmtp_subject", "smtp_subject", false},
        {"v_querysmtp_port", "smtp_port", false},   {"v_querysmtp_username", "smtp_username", false},
        {"v_querysmtp_password", "smtp_password", false}, {"v_querysmtp_smtpauth", "smtp_smtpauth", false},
        {"v_querysmtp_body", "smtp_body", false},   {"v_querysmtp_usessl", "smtp_usessl", false},
        {"v_querysmtp_ssltype", "smtp_ssltype", false}, {"v_querysmtp_tls_tp", "smtp_tlstype", true},
        {"v_querysmtp_bcc", "smtp_bcc", false},     {"v_querysmtp_replyto", "smtp_replyto", false},
        {"v_querysmtp_replytouser", "smtp_replytouser", false},
    };
    ASSERT_EQ(model()->columnCount(), 17);
    const QModelIndex row = model()->index(0, 0);
    for (int c = 0; c < 17; ++c) {
        EXPECT_EQ(f->DataSource1->columns()[c]->objectName(), columns[c].name);
        EXPECT_EQ(model()->headerData(c, Qt::Horizontal).toString(), columns[c].header) << c;
        const auto flags = model()->flags(row.siblingAtColumn(c));
        // The Update DB column counts as editable through ItemIsUserCheckable, because its cells
        // are ticked rather than typed into.
        const bool editable = flags & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
        EXPECT_EQ(editable, columns[c].editable) << columns[c].name;
    }
    // best fit: the description column is at least as wide as its widest text
    const int need = f->v_query->fontMetrics().horizontalAdvance("Twelve");
    EXPECT_GE(f->v_query->columnWidth(2), need);
}

TEST_F(Grid, ListColumnsShowTheirItemTexts)
{
    EXPECT_EQ(shown(2, 12), "sslvSSLv3");
    EXPECT_EQ(shown(12, 12), "sslvTLSv1");
    EXPECT_EQ(shown(3, 12), "");  // "7" is no item
    EXPECT_EQ(shown(4, 12), "");  // " 2" is not the item value "2"
    EXPECT_EQ(shown(12, 13), "None");
    EXPECT_EQ(shown(3, 13), "Implicit");
    EXPECT_EQ(shown(5, 13), "Require");
    EXPECT_EQ(shown(4, 13), "Explicit");
    EXPECT_EQ(shown(2, 13), "");
    // Column 9 shows SMTP auth as a check box: "-1" for entity 12 is checked, and a missing value
    // for entity 2 is unchecked.
    EXPECT_EQ(model()->index(f.rowOfEntity(12), 9).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model()->index(f.rowOfEntity(2), 9).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(Grid, MovingTheFocusedRowFillsEveryEditor)
{
    // The combos read the SSL type as a number while the grid's list column matches item values
    // exactly. Entity 4's " 2" therefore selects combo index 2 here, yet shows an empty cell in
    // the grid.
    const struct {
        int entity;
        std::string editors;
        std::string error;
    } cases[] = {
        {12, "bcc@12|reply@12|mail.twelve|from@12|subj|25|u12|pw12|x|x|3|0|x||Selected Entity : 12", ""},
        {2, "||||||||-|-|2|-1|-||Selected Entity : 2", ""},  // no TLS type: no item
        {3, "||three||||||-|-|-1|1|-||Selected Entity : 3", ""},
        {4, "||||||||-|-|2|3|-||Selected Entity : 4", ""},
        // a bad SSL type fills every other editor first, then shows the error once
        {5, "||five||||||-|-|-1|2|-|five body|Selected Entity : 5", "'abc' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        // Clearing per case makes the box count belong to this one row move.
        f.boxes.clear();
        f.focusRow(f.rowOfEntity(c.entity));
        EXPECT_EQ(editors(), c.editors) << c.entity;
        if (c.error.empty())
            EXPECT_TRUE(f.boxes.empty()) << c.entity << ": " << f.lastError();
        else {
            EXPECT_EQ(f.boxes.size(), 1u);
            EXPECT_EQ(f.lastError(), c.error);
        }
    }
}

TEST_F(Grid, ALongBodyIsShownWhole)
{
    const std::string body(300, 'q');
    // The long body goes straight into the working table and the grid is refreshed. Moving to 2
    // and back to 3 then forces the editors to refill from the refreshed row.
    adminExec("grid_test", "update smtp_stuff set smtp_body = '" + body + "' where _entity = 3");
    f->session.refreshGrid();
    f.focusRow(f.rowOfEntity(2));
    f.focusRow(f.rowOfEntity(3));
    EXPECT_EQ(f->memBody->toPlainText().toStdString(), body);
}

TEST_F(Grid, WithFocusFollowingDetachedTheEditorsStayAlone)
{
    f.focusRow(f.rowOfEntity(12));
    const std::string before = editors();
    // Detaching the handler leaves the grid-to-dataset link in place but stops the editor refill.
    f->v_query->OnFocusedRecordChanged = nullptr;
    f.focusRow(f.rowOfEntity(3));
    EXPECT_EQ(f->session.grid().asText("_entity"), "3") << "the dataset still follows the grid";
    EXPECT_EQ(editors(), before);
}

TEST_F(Grid, ATickInTheGridReachesOnlyThatEntitysRow)
{
    const int row = f.rowOfEntity(4);
    const std::size_t from = f.logged().size();
    f->v_query->setFocus();
    f->v_query->setCurrentIndex(model()->index(row, 0));
    // Space on the focused check cell ticks it, and the write is keyed by _entity so no other row
    // is touched.
    QTest::keyClick(f->v_query, Qt::Key_Space);
    EXPECT_EQ(adminQueryOne("grid_test", "select string_agg(_entity::text, ',' order by _entity) from smtp_stuff where _update"),
              "4");
    EXPECT_EQ(model()->index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // description and TLS type are edited through the model as their editors do
    EXPECT_TRUE(model()->setData(model()->index(row, 2), "It's four", Qt::EditRole));
    EXPECT_TRUE(model()->setData(model()->index(row, 13), "1", Qt::EditRole));
    // The refused setData writes nothing, which is why the log below holds three statements, not
    // four.
    EXPECT_FALSE(model()->setData(model()->index(row, 3), "host", Qt::EditRole)) << "host is not editable here";
    EXPECT_EQ(adminQueryOne("grid_test", "select _mpynaam || '/' || smtp_tlstype from smtp_stuff where _entity = 4"),
              "It's four/1");
    EXPECT_EQ(adminQueryOne("grid_test", "select count(*) from smtp_stuff where _mpynaam = 'It''s four'"), "1");
    EXPECT_EQ(f.statements(from), (std::vector<std::string>{"update smtp_stuff set _update = 't' where _entity = 4",
                                                             "update smtp_stuff set _mpynaam = 'It''s four' where _entity = 4",
                                                             "update smtp_stuff set smtp_tlstype = '1' where _entity = 4"}))
        << "every grid write is logged, as it ran";
    // The new TLS value "1" now shows as "Implicit", the same text entity 3's "1" gets.
    EXPECT_EQ(shown(4, 13), "Implicit");
}

TEST_F(Grid, ADescriptionLeftEmptyStaysNullAndOneClearedIsWrittenEmpty)
{
    // Through the cell's own editor, as a user edits it.
    const auto editDescription = [&](int entity, const QString& text) {
        // Opens the cell's own delegate editor and finds it as the visible line edit in the
        // viewport, so the commit takes the same path a user's Return does.
        const QModelIndex cell = f.cellOf(entity, 2);
        f->v_query->setCurrentIndex(cell);
        f->v_query->edit(cell);
        QLineEdit* editor = nullptr;
        for (auto* e : f->v_query->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::sendPostedEvents();  // the delegate commits an Enter through a queued call
    };
    const auto description = [](int entity) {
        return adminQueryOne("grid_test", "select coalesce(_mpynaam, '<null>') from smtp_stuff where _entity = "
                                              + std::to_string(entity));
    };
    const std::size_t from = f.logged().size();
    editDescription(4, "");  // no description: the editor opens empty and is left so
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(description(4), "<null>");
    EXPECT_TRUE(f.statements(from).empty()) << "nothing to write";
    editDescription(2, "");  // "Two" cleared
    EXPECT_EQ(description(2), "");
    // Clearing an existing description writes empty text, not NULL, and only this one statement is
    // logged.
    EXPECT_EQ(f.statements(from), std::vector<std::string>{"update smtp_stuff set _mpynaam = '' where _entity = 2"});
}

TEST_F(Grid, CheckAllAndUnCheckAllTickEveryRow)
{
    const auto from = f.logged().size();
    f->CheckAll1->trigger();
    EXPECT_EQ(adminQueryOne("grid_test", "select count(*) from smtp_stuff where _update"), "5");
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(model()->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked) << r;
    f->UnCheckAll1->trigger();
    EXPECT_EQ(adminQueryOne("grid_test", "select count(*) from smtp_stuff where not _update"), "5");
    EXPECT_EQ(model()->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Check All and UnCheck All each send one statement for all rows, dollar-quoted. The first is
    // logged with its trailing semicolon.
    EXPECT_EQ(f.statements(from), (std::vector<std::string>{"update smtp_stuff set _update = $$t$$;",
                                                             "update smtp_stuff set _update = $$f$$"}));
    // logged() keeps the database name in front of each statement, while statements() gives the
    // SQL alone.
    EXPECT_EQ(f.logged().back(), "grid_test : update smtp_stuff set _update = $$f$$");
}

TEST(GridBeforeLoad, CheckAllFailsOnTheClosedDataset)
{
    makeDatabase("grid_empty", false);
    // smtp_stuff is created by hand so the update has a table to run on even though nothing was
    // loaded.
    adminExec("grid_empty", "create table smtp_stuff (_entity int, _update boolean)");
    FormUnderTest f("grid_empty");
    f->CheckAll1->trigger();
    EXPECT_EQ(f.lastError(), "ZQuery2: Cannot perform this operation on a closed dataset.");
    // The update still reaches the database; the error comes only from the closed dataset
    // afterwards.
    EXPECT_EQ(f.statements(), std::vector<std::string>{"update smtp_stuff set _update = $$t$$;"});
}

TEST_F(Grid, ARefreshThatKeepsTheRowKeepsWhatTheUserTyped)
{
    // Focuses column 2, so the test can check that the refresh keeps the column as well as the
    // row.
    f.focusRow(f.rowOfEntity(12), 2);
    f->LabeledEdit1->setText("typed, not applied");
    f->CheckAll1->trigger();  // then "Apply to ALL Checked" would send the typed value
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f->LabeledEdit1->text(), "typed, not applied");
    EXPECT_EQ(f->v_query->currentIndex().row(), f.rowOfEntity(12));
    EXPECT_EQ(f->v_query->currentIndex().column(), 2);
    EXPECT_EQ(f->session.grid().asText("_entity"), "12");
    // moving on still refills
    f.focusRow(f.rowOfEntity(3));
    EXPECT_EQ(f->LabeledEdit1->text(), "three");
}

TEST(GridFit, EveryColumnFitsItsWidestCellOverAllRowsAsQtWouldMeasureIt)
{
    makeDatabase("grid_fit", false);
    // 2,000 companies; the widest host, subject and body stand far down, past
    // the 1,000 rows the header's own best fit looks at.
    adminExec("grid_fit",
              "insert into lysglb.toggles (entity, toggleid, togglevalue) select e, id, v from generate_series(1, 2000) e, "
              "(values ('SMTP_HOST', 'mail.example'), ('SMTP_SUBJECT', 'Hi'), ('SMTP_SSLTYPE', '1'), ('SMTP_TLSType', '3'), "
              "('SMTP_USESSL', '-1'), ('SMTP_BODY', E'short\\nbody')) t(id, v);"
              "update lysglb.toggles set togglevalue = 'a-much-longer-relay-host.mail.example.org' where entity = 1800 and toggleid = 'SMTP_HOST';"
              "update lysglb.toggles set togglevalue = 'Größenänderung ☃' where entity = 1900 and toggleid = 'SMTP_SUBJECT';"
              "update lysglb.toggles set togglevalue = E'a\\nWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\\nb' where entity = 1999 and toggleid = 'SMTP_BODY';"
              "update lysglb.toggles set togglevalue = '0' where entity = 1500 and toggleid = 'SMTP_SSLTYPE';"
              // kerned pairs: gauged narrower or wider than they are laid out
              "insert into lysglb.toggles values (1200, 'SMTP_FROM', 'AVAVAVAVAVAVAVAVAVAV'), "
              "(1201, 'SMTP_FROM', 'WAWAWAWAWAWAWAWAWAWA'), (1202, 'SMTP_FROM', 'To Ty Tj LT Yo Va');"
              "insert into lysglb.toggles values (1203, 'SMTP_PORT', '11111111'), (1204, 'SMTP_PORT', 'ffffffff')");
    FormUnderTest f("grid_fit");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto* view = f->v_query;
    std::vector<int> fitted;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        fitted.push_back(view->columnWidth(c));
    // Precision -1 makes Qt measure every row. Equal widths mean the form's own fit covers all
    // 2,000 rows, not just the first thousand.
    view->horizontalHeader()->setResizeContentsPrecision(-1);  // every row, the slow way
    view->resizeColumnsToContents();
    for (int c = 0; c < view->model()->columnCount(); ++c)
        EXPECT_EQ(fitted[std::size_t(c)], view->columnWidth(c)) << view->model()->headerData(c, Qt::Horizontal).toString().toStdString();

    // The rows the find box hides count too: a load with only company 1200 shown fits the same.
    f->edtFind->setText("AVAV");
    ASSERT_EQ(view->model()->rowCount(), 1);
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    for (int c = 0; c < view->model()->columnCount(); ++c)
        EXPECT_EQ(fitted[std::size_t(c)], view->columnWidth(c)) << view->model()->headerData(c, Qt::Horizontal).toString().toStdString();
}
