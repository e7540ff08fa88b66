// Applying the editors to the working table, the ticked-row walks and the
// write-back into the toggle store.
#include "editing/apply_statements.h"
#include "ui_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Four companies, each holding a different subset of the SMTP toggles: 3 has host, port, TLS type
// and the SSL flag; 9 has a host and the auth flag; 5 and 11 have a host only. The toggle ids mix
// their case, which is why toggle() below compares them with upper().
const char* kRows =
    "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
    "(3, 'SMTP_HOST', 'old3'), (3, 'SMTP_PORT', '25'), (3, 'SMTP_TLSType', '2'), (3, 'SMTP_USESSL', '-1'),"
    "(5, 'SMTP_HOST', 'old5'),"
    "(9, 'SMTP_HOST', 'old9'), (9, 'SMTP_SMTPAUTH', '0'),"
    "(11, 'SMTP_HOST', 'old11');"
    "insert into lysglb.mpy (fdid, description) values (3, 'Three'), (5, 'Five'), (9, 'Nine'), (11, 'Eleven')";

// Each test gets apply_test rebuilt with kRows and the window loaded from it. The member f is
// constructed with the fixture, before SetUp drops and recreates the database; the load in SetUp
// is what reads the new one.
class Apply : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDatabase("apply_test", false);
        adminExec("apply_test", kRows);
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    }
    // Ticks through the model, as a click on the tick cell would; rowOfEntity finds the company's
    // row in the grid as it stands now.
    void tick(std::initializer_list<int> entities)
    {
        for (int e : entities)
            f->v_query->model()->setData(f->v_query->model()->index(f.rowOfEntity(e), 0), Qt::Checked,
                                         Qt::CheckStateRole);
    }
    // The apostrophes in the password and subject must reach the SQL doubled. SSL index -1 selects
    // no item, which the statements send as NULL, and TLS index 3 is sent as '3'.
    void fillEditors()
    {
        f->LabeledEdit1->setText("smtp.new.example");
        f->LabeledEdit4->setText("465");
        f->LabeledEdit5->setText("ops");
        f->LabeledEdit6->setText("s3cr'et");
        f->authCheck->setChecked(true);
        f->SSLCheck->setChecked(false);
        f->SSLCombo->setCurrentIndex(-1);
        f->TLSCombo->setCurrentIndex(3);
        f->LabeledEdit2->setText("from@new");
        f->edtReplyTo->setText("reply@new");
        f->edtBCC->setText("bcc@new");
        f->LabeledEdit3->setText("O'Brien's report");
        f->ReplytoUserCheck->setChecked(true);
        f->memBody->setPlainText("Body");
    }
    // A NULL cell reads "<null>" and a company without a row reads "<no row>". The column name is
    // pasted in unquoted, so it must be a plain identifier.
    std::string cell(int entity, const char* column)
    {
        return adminQueryOne("apply_test", std::string("select coalesce(") + column
                                               + "::text, '<null>') from smtp_stuff where _entity = "
                                               + std::to_string(entity));
    }
    // Matches the toggle id in any case, because kRows mixes spellings. An absent toggle reads
    // "<no row>" and a NULL value reads "<null>".
    std::string toggle(int entity, const char* id)
    {
        return adminQueryOne("apply_test", std::string("select coalesce(togglevalue, '<null>') from lysglb.toggles "
                                                       "where entity = ")
                                               + std::to_string(entity) + " and upper(toggleid) = upper('" + id + "')");
    }
    FormUnderTest f{"apply_test"};
};

}  // namespace

TEST_F(Apply, EachOperationSendsItsTemplateByteForByte)
{
    // Entity 3 is focused after the load; the SSL list and "Reply to User
    // Email" end as they were filled (no SSL type, unticked from NULL), so
    // they send the stored NULL to entity 3, everything else what was typed.
    ASSERT_EQ(f->session.focus().entity(), 3);
    fillEditors();
    // logged() holds every statement since the window opened; its size before the applies lets
    // statements(from) return only theirs.
    const std::size_t from = f.logged().size();
    f->ApplyAllSettings(3);
    f->ApplyServerSettings(5);
    // With cxCheckBox4 and cxCheckBox1 ticked, the default-values apply to 9 sends only SMTP_From
    // and SMTP_Subject. After those two are cleared and cxCheckBox5 is ticked, the apply to 11
    // sends SMTP_ReplyToUSer alone, as the last two expected statements show.
    f->cxCheckBox4->setChecked(true);
    f->cxCheckBox1->setChecked(true);
    f->ApplyDefaultValues(9);
    f->cxCheckBox4->setChecked(false);
    f->cxCheckBox1->setChecked(false);
    f->cxCheckBox5->setChecked(true);
    f->ReplytoUserCheck->setChecked(false);
    f->ApplyDefaultValues(11);
    // The templates are compared byte for byte, "\r\n" and stray spaces included. The password
    // shows as '********' because the log masks it; cell(5, "smtp_password") below proves the real
    // text reached the table.
    EXPECT_EQ(f.statements(from),
              (std::vector<std::string>{
                  "update smtp_stuff set (SMTP_Host, SMTP_From, SMTP_Subject, SMTP_Port, SMTP_Username, \r\n"
                  " SMTP_Password, SMTP_smtpAuth, SMTP_body, SMTP_UseSSL, SMTP_SSLType, SMTP_BCC, SMTP_ReplyTo, "
                  "SMTP_ReplyToUSer, SMTP_TLSType) = \r\n"
                  "('smtp.new.example', 'from@new', 'O''Brien''s report', '465', 'ops', '********', 't', 'Body', "
                  "'f', NULL, 'bcc@new', 'reply@new', 't' ,'3' )\r\n where _entity = 3",
                  "update smtp_stuff set (SMTP_Host, SMTP_Port, SMTP_Username, \r\n"
                  " SMTP_Password, SMTP_smtpAuth, SMTP_UseSSL, SMTP_SSLType , SMTP_TLSType ) = \r\n"
                  "('smtp.new.example', '465', 'ops', '********', 't', 'f', NULL, '3')\r\n where _entity = 5",
                  "update smtp_stuff set ( SMTP_From,SMTP_Subject ) = ( 'from@new','O''Brien''s report' )   \r\n"
                  " where _entity = 9",
                  "update smtp_stuff set ( SMTP_ReplyToUSer ) = ROW( 'f' )   \r\n where _entity = 11",
              }));
    EXPECT_EQ(cell(3, "smtp_subject"), "O'Brien's report");
    EXPECT_EQ(cell(3, "smtp_ssltype"), "<null>");
    EXPECT_EQ(cell(3, "smtp_tlstype"), "3");
    EXPECT_EQ(cell(5, "smtp_from"), "<null>") << "server settings leave the defaults alone";
    EXPECT_EQ(cell(5, "smtp_password"), "s3cr'et");
    // The default values leave 9's host as loaded.
    EXPECT_EQ(cell(9, "smtp_from") + "/" + cell(9, "smtp_host"), "from@new/old9");
    EXPECT_EQ(cell(11, "smtp_replytouser"), "false")
        << "another company takes the unticked box as shown, not the focused company's missing toggle";
}

// With none of the default checkboxes ticked, cxButton6 stops before sending any statement,
// whether rows are ticked or not. The last check is that the grid's focus handler is set again
// afterwards.
TEST_F(Apply, NoDefaultChosenSendsNothingAndSaysWhy)
{
    tick({3, 9});
    const std::size_t from = f.logged().size();
    f->cxButton6->click();
    EXPECT_EQ(f.lastError(), std::string(editing::kNoDefaultChosen));
    EXPECT_TRUE(f.statements(from).empty());
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
}

TEST_F(Apply, CurrentRecordAppliesAllSettingsThenRefreshes)
{
    // Company 9 has no SSL type toggle, so focusing it leaves the SSL list without a value, and
    // that must raise no box.
    f.focusRow(f.rowOfEntity(9));
    EXPECT_TRUE(f.boxes.empty()) << "a missing SSL type is no error: " << f.lastError();
    fillEditors();
    // cxButton3 writes the editors to the focused company only: 9 changes, 3 keeps old3, and the
    // re-read grid shows the new host.
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(cell(9, "smtp_host"), "smtp.new.example");
    EXPECT_EQ(cell(3, "smtp_host"), "old3");
    EXPECT_EQ(f->session.grid().asText("smtp_host"), "smtp.new.example") << "the grid shows it";
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
}

TEST_F(Apply, AWalkVisitsOnlyTickedRowsAndKeepsTheUsersEditors)
{
    // nothing ticked: nothing sent, the grid re-read, focus following back on
    std::size_t from = f.logged().size();
    f->cxButton5->click();
    EXPECT_TRUE(f.statements(from).empty());
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);

    // The rows are ticked as 9 then 3, yet the statements go to 3 first, then 9. The focus on
    // unticked 11 adds no statement of its own, as the size of two shows.
    tick({9, 3});
    f.focusRow(f.rowOfEntity(11));
    fillEditors();
    from = f.logged().size();
    f->cxButton5->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    const auto sent = f.statements(from);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("where _entity = 3"), std::string::npos);
    EXPECT_NE(sent[1].find("where _entity = 9"), std::string::npos);
    // Unticked 5 keeps old5.
    EXPECT_EQ(cell(3, "smtp_host") + cell(9, "smtp_host") + cell(5, "smtp_host"), "smtp.new.examplesmtp.new.exampleold5");
    EXPECT_EQ(f->LabeledEdit1->text(), "smtp.new.example") << "the editors were not refilled during the walk";
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
}

// cxButton4 writes the ticked companies' working-table rows back into lysglb.toggles. The
// preview's read comes first, then a guard that raises SMT01 when smtp_stuff's oid is no longer
// the one recorded at load, then one update_toggles call per non-NULL column, company by company
// in entity order. Booleans go out as 'True' and 'False', yet the checks afterwards expect the
// store to still hold '-1' and '0'.
TEST_F(Apply, WriteBackSendsACallPerSettingTheCompanyHasInOrder)
{
    tick({3, 9});
    const std::size_t from = f.logged().size();
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto sent = f.statements(from);
    // first the preview's read of what the store holds now
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "select entity, toggleid, togglevalue from lysglb.toggles where entity in (3, 9) "
                            "and toggleid ilike '%smtp%' order by entity, toggleid");
    sent.erase(sent.begin());
    // first in the pipeline: still the table this window loaded
    ASSERT_FALSE(sent.empty());
    // The expected oid is read from the database rather than written into the test.
    EXPECT_EQ(sent.front(), "do $$begin if 'smtp_stuff'::regclass::oid::text <> '"
                                + adminQueryOne("apply_test", "select 'smtp_stuff'::regclass::oid")
                                + "' then raise exception 'smtp_stuff was rebuilt since this window loaded it' "
                                  "using errcode = 'SMT01'; end if; end$$");
    sent.erase(sent.begin());
    // Columns the working table holds NULL for (the company has no such toggle) get no call.
    const std::vector<std::string> expected = {
        "select lysglb.update_toggles(3, 'smtp_host', 'old3');",
        "select lysglb.update_toggles(3, 'smtp_port', '25');",
        "select lysglb.update_toggles(3, 'smtp_usessl', 'True');",
        "select lysglb.update_toggles(3, 'smtp_tlstype', '2');",
        "select lysglb.update_toggles(9, 'smtp_host', 'old9');",
        "select lysglb.update_toggles(9, 'smtp_smtpauth', 'False');",
    };
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(toggle(9, "SMTP_SMTPAUTH"), "0");
    EXPECT_EQ(toggle(3, "SMTP_USESSL"), "-1");
    EXPECT_EQ(toggle(3, "SMTP_FROM"), "<no row>") << "an absent toggle stays absent";
    EXPECT_EQ(toggle(5, "SMTP_HOST"), "old5") << "unticked rows are not written";
}

TEST_F(Apply, AbsentTogglesStayAbsentWhileEveryOtherSettingIsWritten)
{
    // A company with every SMTP toggle but SMTP_TLSType and SMTP_BCC.
    adminExec("apply_test", "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
                            "(20, 'SMTP_HOST', 'h20'), (20, 'SMTP_FROM', 'f20'), (20, 'SMTP_SUBJECT', 's20'),"
                            "(20, 'SMTP_PORT', '25'), (20, 'SMTP_USERNAME', 'u20'), (20, 'SMTP_PASSWORD', 'p20'),"
                            "(20, 'SMTP_SMTPAUTH', '-1'), (20, 'SMTP_BODY', 'b20'), (20, 'SMTP_USESSL', '0'),"
                            "(20, 'SMTP_SSLTYPE', '1'), (20, 'SMTP_REPLYTO', 'r20'), (20, 'SMTP_REPLYTOUSER', '0')");
    // Loaded again so the working table takes in company 20, which was added after SetUp's load.
    f.load();
    f.focusRow(f.rowOfEntity(20));
    f->LabeledEdit4->setText("587");
    f->cxButton3->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Applying everything to 20 must leave its NULL TLS type and BCC as NULL, not as empty text.
    EXPECT_EQ(cell(20, "smtp_tlstype") + cell(20, "smtp_bcc"), "<null><null>") << "untouched absent settings stay NULL";
    tick({20});
    std::string previewSummary;
    // Returning true lets the write-back go on past the preview, whose summary is kept for the
    // check below.
    f.onPreview = [&](app::PreviewDialog& d) {
        previewSummary = d.summary->text().toStdString();
        return true;
    };
    const std::size_t from = f.logged().size();
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Only the port changed, from 25 to 587, hence one company changing one setting.
    EXPECT_EQ(previewSummary, "1 company ticked: 1 changes 1 setting") << "absent toggles are no change";
    auto sent = f.statements(from);
    // There are twelve calls for the twelve toggles 20 holds. sent[5] is the fourth call, after
    // host, from and subject, the same order as the all-settings update's column list.
    ASSERT_EQ(sent.size(), 14u) << "the preview's read, the table's guard and twelve calls";
    for (std::size_t i = 2; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].find("smtp_tlstype"), std::string::npos) << sent[i];
        EXPECT_EQ(sent[i].find("smtp_bcc"), std::string::npos) << sent[i];
    }
    EXPECT_EQ(sent[5], "select lysglb.update_toggles(20, 'smtp_port', '587');");
    EXPECT_EQ(toggle(20, "SMTP_TLSTYPE") + toggle(20, "SMTP_BCC"), "<no row><no row>");
    EXPECT_EQ(toggle(20, "SMTP_PORT"), "587");
    // Still twelve rows: no toggle was added for the NULL columns.
    EXPECT_EQ(adminQueryOne("apply_test", "select count(*) from lysglb.toggles where entity = 20"), "12");

    // A value the user set, an empty text included, is written: company 9,
    // without BCC, applied to 20 gives it the empty BCC the editor shows.
    f.focusRow(f.rowOfEntity(9));
    // Company 9's editors get TLS index 0 and auth ticked. The server-settings walk to 20 leaves
    // BCC NULL, the cxButton2 walk writes its empty text and TLS '0', and the write-back then
    // creates both toggles with those values.
    f->TLSCombo->setCurrentIndex(0);
    f->authCheck->setChecked(true);
    tick({20});
    f->cxButton5->click();  // server settings only: BCC is no part of them
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(cell(20, "smtp_bcc"), "<null>");
    f->cxButton2->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(cell(20, "smtp_bcc") + "/" + cell(20, "smtp_tlstype"), "/0");
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(toggle(20, "SMTP_BCC"), "");
    EXPECT_EQ(toggle(20, "SMTP_TLSTYPE"), "0");
}

// Without a load, the write-back reports the closed dataset's own message, and the current-record
// apply reports that no company is selected.
TEST(ApplyBeforeLoad, WalksAndTheCurrentRecordFailOnTheClosedDataset)
{
    makeDatabase("apply_empty", false);
    FormUnderTest f("apply_empty");
    f->cxButton4->click();
    EXPECT_EQ(f.lastError(), "ZQuery2: Cannot perform this operation on a closed dataset.");
    EXPECT_TRUE(f->v_query->OnFocusedRecordChanged);
    f->cxButton3->click();
    EXPECT_EQ(f.lastError(),
              "No company is selected: press \"Get SMTP Settings\" and pick a row in the grid first.");
    EXPECT_TRUE(f.logged().empty()) << "no statement, not even a connect";
}

// Loads, ticks 2, 7 and 18, pushes the server settings, then pushes the body alone as a default
// value (cxCheckBox6), writes back, and loads again to read it all back. The body is 280
// characters plus a newline, a backslash and apostrophes, so length, escaping and quoting are all
// checked on the way through.
TEST(Road, LoadTickEditApplyWriteBackAndLoadAgain)
{
    makeDatabase("road_test", true);
    FormUnderTest f("road_test");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    auto* model = f->v_query->model();
    for (int e : {2, 7, 18})
        model->setData(model->index(f.rowOfEntity(e), 0), Qt::Checked, Qt::CheckStateRole);

    const std::string body = std::string(280, 'l') + "\nC:\\mail\\out 'quoted'";
    f->LabeledEdit1->setText("relay.group.example");
    f->LabeledEdit4->setText("2525");
    f->LabeledEdit5->setText("GROUP\\relay");
    f->LabeledEdit6->setText("pa$$\\w'rd");
    f->authCheck->setChecked(true);
    f->SSLCheck->setChecked(true);
    f->SSLCombo->setCurrentIndex(3);
    f->TLSCombo->setCurrentIndex(2);
    f->cxButton5->click();
    f->memBody->setPlainText(QString::fromStdString(body));
    f->cxCheckBox6->setChecked(true);
    f->cxButton6->click();
    f->cxButton4->click();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();

    // string_agg joins every matching row with '|', so a duplicate toggle under another case of
    // its id would show up and fail the comparisons.
    auto toggle = [](int entity, const char* id) {
        return adminQueryOne("road_test", "select string_agg(togglevalue, '|') from lysglb.toggles where entity = "
                                              + std::to_string(entity) + " and upper(toggleid) = upper('" + id + "')");
    };
    for (int e : {2, 7, 18}) {
        EXPECT_EQ(toggle(e, "SMTP_HOST"), "relay.group.example") << e;
        EXPECT_EQ(toggle(e, "SMTP_PORT"), "2525") << e;
        EXPECT_EQ(toggle(e, "SMTP_USERNAME"), "GROUP\\relay") << e;
        EXPECT_EQ(toggle(e, "SMTP_PASSWORD"), "pa$$\\w'rd") << e;
        EXPECT_EQ(toggle(e, "SMTP_SMTPAUTH"), "-1") << e;
        EXPECT_EQ(toggle(e, "SMTP_SSLTYPE"), "3") << e;
        EXPECT_EQ(toggle(e, "SMTP_TLSType"), "2") << e;
        EXPECT_EQ(toggle(e, "SMTP_BODY"), body) << e << ": long bodies are written whole";
    }
    // Entity 1 was not ticked.
    EXPECT_NE(toggle(1, "SMTP_HOST"), "relay.group.example");

    // the next load reads back what was written
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    // Moving to 1 first means 18's values come into the editors through a change of focus,
    // whichever row the load left focused.
    f.focusRow(f.rowOfEntity(1));
    f.focusRow(f.rowOfEntity(18));
    EXPECT_EQ(f->LabeledEdit1->text(), "relay.group.example");
    EXPECT_EQ(f->LabeledEdit6->text().toStdString(), "pa$$\\w'rd");
    EXPECT_TRUE(f->authCheck->isChecked());
    EXPECT_TRUE(f->SSLCheck->isChecked());
    EXPECT_EQ(f->SSLCombo->currentIndex(), 3);
    EXPECT_EQ(f->TLSCombo->currentIndex(), 2);
    EXPECT_EQ(f->memBody->toPlainText().toStdString(), body);
    // Column 1 of the reloaded grid shows the entity.
    EXPECT_EQ(f->v_query->model()->index(f.rowOfEntity(18), 1).data().toString(), "18");
}
