// A setting added as one row more in a copy of the settings' table: the
// working table's create statement, the load's update, the write-back's calls
// and the grid's columns take it up with nothing else changed.
#include "editing/grid_model.h"
#include "editing/walk.h"
#include "editing/write_back_preview.h"
#include "settings/load_statements.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;

// Runs one extra setting end to end: a widened table feeds the rebuild script, the per-toggle
// update that loads a stored value, the grid query that reads it back, the planned write-back
// calls and the grid's columns.
TEST(NewSetting, OneRowMoreIsCreatedLoadedWrittenBackAndShownInTheGrid)
{
    // Sized one past kSettingCount, so the copied map fills every slot but the last, which the new
    // row takes.
    std::array<settings::ToggleColumn, settings::kSettingCount + 1> table{};
    std::copy(settings::ToggleColumnMap.begin(), settings::ToggleColumnMap.end(), table.begin());
    // The new row's setting number is kSettingCount, the first past the table's own. Its key is
    // upper case while the stored toggle id below is lower case, and the test still expects the
    // value to load.
    table.back() = {.setting = settings::Setting(settings::kSettingCount), .key = "SMTP_SIGNATURE",
                    .column = "SMTP_Signature", .declaration = "SMTP_Signature varchar", .editorName = "edtSignature",
                    .caption = "Signature", .gridColumn = "v_querysmtp_signature", .gridWidth = 90};

    // The expected text puts the new declaration after SMTP_ReplyToUSer, as the last column before
    // the closing parenthesis, with CR LF line ends.
    const std::string script = settings::rebuildScript(150000, table);
    EXPECT_NE(script.find("SMTP_ReplyToUSer BOOLEAN, \r\nSMTP_Signature varchar \r\n);"), std::string::npos) << script;
    EXPECT_EQ(settings::rebuildScript(150000).find("SMTP_Signature"), std::string::npos) << "the table's copy only";

    makeDatabase("new_setting_test", false);
    // The doubled quote is SQL escaping. The stored value is Regards, O'Brien, which the later
    // checks compare unescaped.
    adminExec("new_setting_test", "insert into lysglb.toggles (entity, toggleid, togglevalue) values "
                                  "(4, 'SMTP_HOST', 'mail.example'), (4, 'smtp_signature', 'Regards, O''Brien')");
    adminExec("new_setting_test", script);
    // Each stored toggle gets its own update statement, built against the widened table. Entity 4
    // is passed as text.
    for (const auto& [id, value] : {std::pair{"SMTP_HOST", "mail.example"}, {"smtp_signature", "Regards, O'Brien"}})
        adminExec("new_setting_test", settings::perToggleUpdate(id, value, "4", table));
    // An empty result means the id is unknown to the default table, so nothing would be loaded for
    // it.
    EXPECT_EQ(settings::perToggleUpdate("smtp_signature", "x", "4"), "") << "no such setting in the table itself";

    db::Connection connection("ZConnection1");
    configure(connection, "new_setting_test");
    db::Dataset grid("ZQuery2");
    connection.bind(grid);
    grid.sql = settings::kGridQuery;
    grid.open();
    ASSERT_EQ(grid.recordCount(), 1);
    EXPECT_EQ(grid.asText("smtp_signature"), "Regards, O'Brien");

    // Building the update_toggles call for entity 4 has to double the apostrophe again.
    const auto calls = editing::writeBackCalls(editing::plannedWriteBack(grid, 4));
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "select lysglb.update_toggles(4, 'smtp_signature', 'Regards, O''Brien');"),
              calls.end());

    QObject parent;
    const auto columns = editing::settingColumns(&parent, table);
    // There is one grid column per table row, with the new one last and carrying its gridColumn
    // name and width.
    ASSERT_EQ(columns.size(), table.size());
    EXPECT_EQ(columns.back()->objectName(), "v_querysmtp_signature");
    EXPECT_EQ(columns.back()->width, 90);
    editing::PendingEdits pending;
    editing::GridDataSource source(&parent, grid, pending, columns);
    source.datasetReset();
    const int last = source.columnCount() - 1;
    // The header shows the dataset's lower-case field name, not the row's caption.
    EXPECT_EQ(source.headerData(last, Qt::Horizontal, Qt::DisplayRole).toString(), "smtp_signature");
    EXPECT_EQ(source.data(source.index(0, last), Qt::DisplayRole).toString(), "Regards, O'Brien");
}
