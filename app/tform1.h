#pragma once
#include "app/log_format.h"
#include "app/log_panel.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/runner.h"
#include "editing/apply_statements.h"
#include "editing/focused_company.h"
#include "editing/grid_filter.h"
#include "editing/grid_model.h"
#include "editing/preview_dialog.h"
#include "editing/write_back.h"
#include "mail/check_dialog.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace app {
class MailCheckWiring;
}

// The main window. It owns every control and component and is the home of
// every operation of the tool.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    db::Connection ZConnection1{"ZConnection1"};
    QFrame* Panel1;
    QGroupBox* cxGroupBox1;
    QLabel* cxLabel1;
    QComboBox* ComboBox1;
    QLineEdit *edit1, *edit2, *edit6, *edit7, *edit8;
    QPushButton* Button3;
    QTabWidget* cxPageControl1;
    QWidget *cxTabSheet1, *cxTabSheet2;
    QPlainTextEdit* Memo2;
    db::Dataset ZQuery1{"ZQuery1"};
    QFrame* Panel2;
    editing::GridView* v_query;
    QObject* cxGrid1Level1;
    QWidget* cxGrid1;
    QPushButton *BitBtn1, *cxButton1;
    db::Dataset ZQuery2{"ZQuery2"};
    editing::GridDataSource* DataSource1;
    QGroupBox* GroupBox2;
    QLineEdit *LabeledEdit3, *LabeledEdit2, *edtReplyTo, *edtBCC;
    QCheckBox* ReplytoUserCheck;
    QPushButton *cxButton2, *cxButton3;
    editing::GridColumn *v_query_entity, *v_query_update, *v_querysmtp_host, *v_querysmtp_from,
        *v_querysmtp_subject, *v_querysmtp_port, *v_querysmtp_username, *v_querysmtp_password,
        *v_querysmtp_smtpauth, *v_querysmtp_body, *v_querysmtp_usessl, *v_querysmtp_ssltype, *v_querysmtp_bcc,
        *v_querysmtp_replyto, *v_querysmtp_replytouser;
    QObject *cxEditRepository1, *cxEditRepository1CheckBoxItem1, *cxEditRepository1MemoItem1,
        *cxEditRepository1ImageComboBoxItem1;
    QPlainTextEdit* memBody;
    QLabel* cxLabel2;
    QProgressBar* cxProgressBar1;
    db::Dataset ZQuery3{"ZQuery3"};
    QPushButton* cxButton4;
    editing::GridColumn* v_queryColumn1;
    QMenu* PopupMenu1;
    QAction *CheckAll1, *UnCheckAll1;
    QAction* SaveLogAs1;  // in the log's context menu
    // Find and sort (tform1_find.cpp).
    editing::GridFilter* GridFilter1;  // between DataSource1 and v_query
    QWidget* FindBar1;
    QLineEdit* edtFind;
    QLabel *lblFindCount, *lblTicked, *lblFindFocus;
    QAction *TickShown1, *UntickShown1;  // in PopupMenu1
    QAction* Find1;                      // Ctrl+F
    QGroupBox *GroupBox4, *GroupBox3;
    QLineEdit *LabeledEdit1, *LabeledEdit4;
    QCheckBox* SSLCheck;
    QComboBox* SSLCombo;
    QGroupBox* GroupBox1;
    QCheckBox* authCheck;
    QLineEdit *LabeledEdit5, *LabeledEdit6;
    QPushButton *cxButton5, *cxButton6;
    QCheckBox *cxCheckBox1, *cxCheckBox2, *cxCheckBox3, *cxCheckBox4, *cxCheckBox5, *cxCheckBox6;
    QLabel* Label1;
    QComboBox* TLSCombo;
    editing::GridColumn* v_querysmtp_tls_tp;
    QPushButton* cxButton7;            // "Check Server"
    QAction* CheckMailServers1;        // in PopupMenu1

    // Event handlers.
    void ZConnection1AfterConnect();
    void Button3Click();
    void ZConnection1AfterDisconnect();
    void BitBtn1Click();
    void cxButton1Click();
    void v_queryFocusedRecordChanged();
    void cxButton3Click();
    void cxButton2Click();
    void cxButton4Click();
    void CheckAll1Click();
    void UnCheckAll1Click();
    void cxButton5Click();
    void cxButton6Click();
    void cxButton7Click();
    void CheckMailServers1Click();
    void edtFindChange();
    void v_querySortChange(int column, Qt::SortOrder order);
    void TickShown1Click();
    void UntickShown1Click();

    // Operations.
    void ConnectToDatabase(bool connect);
    void AddLog(const std::string& text);
    // One entry per text, each after `prefix`; they reach the memo at the next flush.
    void AddLogs(std::string_view prefix, const std::vector<std::string>& texts);
    void flushLog();
    void DoSqlQuery(db::Dataset* dataset, const std::string& text);
    // Like DoSqlQuery for several single statements that take effect together
    // or not at all, in one round trip; each is logged on its own once they have.
    void DoSqlBatch(db::Dataset* dataset, const std::vector<std::string>& texts,
                    const std::function<void(std::size_t)>& onResult = {});
    // Like DoSqlBatch for texts of several statements each, in one request.
    void DoSqlScript(db::Dataset* dataset, const std::vector<std::string>& texts);
    void GetSmtpSettings();
    void ApplyAllSettings(int entity);
    void ApplyServerSettings(int entity);
    void ApplyDefaultValues(int entity);
    static std::string StripTrailing(const std::string& text, const std::string& separator);
    void WriteEntityToggles(int entity);

    // Runs one event handler; whatever escapes is shown in the error box.
    void guarded(const std::function<void()>& handler);

    // The clock of the log; tests pin it.
    app::Clock clock = app::localNow;
    // Where message and error boxes go; by default a modal box. Tests capture.
    std::function<void(const QString& title, const QString& text, bool isError)> showMessage;
    // Shows the write-back's preview; true when the user chose "Write". Tests replace it.
    std::function<bool(editing::PreviewDialog& dialog)> runPreview;
    // Asks whether to load over another copy's working table; true for "Load Anyway". Tests replace it.
    std::function<bool(const QString& text)> confirmLoadAnyway;
    // Asks where "Save Log As..." writes; an empty name cancels. Tests replace it.
    std::function<QString()> chooseLogFile;
    // Runs a mail-server check's window; by default modal. Tests replace it.
    std::function<void(mail::CheckDialog& dialog)> runMailCheck;
    // Asks whether to write new settings that failed their check; true writes. Tests replace it.
    std::function<bool(const QString& question)> confirmWriteAnyway;
    // The mail-server check's bounds and, for tests, the authorities it trusts.
    mail::Bounds mailCheckBounds;
    std::string mailCheckCaFile;
    // The log entries as appended to Memo2, byte for byte.
    const std::vector<std::string>& logEntries() const { return log_->entries(); }
    bool exitRequested() const { return exitRequested_; }

    // What the editors hold now.
    editing::EditorValues editorValues() const;
    // The company the label names and "Apply Settings to Current Record" writes.
    const editing::FocusedCompany& focusedCompany() const { return focus_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class app::MailCheckWiring;
    enum class Refill { Always, IfOtherCompany };

    void buildWindow();
    void buildGrid();
    void buildFindBar();
    void TickShownCompanies(bool tick);
    void updateFindStatus();
    // Ticked rows, and how many of them the find box hides.
    struct Ticks {
        std::size_t ticked = 0, hidden = 0;
    };
    Ticks ticks() const;
    void updateFindFocus();
    int firstShownRow() const;
    void wireEvents();
    // Runs an operation with focus following detached. However it ends, the
    // grid shows what the working table holds where the link allows, and the
    // grid, the dataset's cursor, the label and the editors are on one company
    // again: the one focused before when it still exists, else the first row.
    void runOperation(const std::function<void()>& operation, Refill refill);
    void settleFocus(std::optional<std::int32_t> entity, Refill refill, int column);
    void rereadGrid();
    void refreshIfStale();
    void showInEditors(const editing::EditorValues& v);
    editing::ApplyValues applyValuesFor(std::int32_t entity) const;
    void onGridCurrentRowChanged(int row);
    void onDatasetMoved(int row);
    void syncGridTo(int row, int column);
    bool writeGridEdit(int row, int field, std::optional<std::string>& value);
    void writePendingEdits();
    bool claimWorkingTable();
    void writeBackTicked(std::vector<editing::PlannedCompany> planned);
    // Runs `body` over the ticked rows with focus following off, the grid re-read after.
    void walk(const std::function<void()>& body);
    // "Apply to ALL Checked": every ticked company's statement in one pipeline.
    void applyToTicked(const std::function<std::string(std::int32_t)>& compose);
    editing::BatchSender batchOn(db::Dataset& dataset);
    // The apply statements as the editors give them for `entity`.
    std::string allSettingsText(std::int32_t entity) const;
    std::string serverSettingsText(std::int32_t entity) const;
    std::string defaultValuesText(std::int32_t entity);
    bool confirmWriteBack(const std::vector<editing::PlannedCompany>& planned);
    void saveLogAs();
    void stepProgress();
    db::Connection* connectFor(db::Dataset& dataset);
    // Connects on demand, opens the dataset with `open` and logs each text once it took effect.
    void runLogged(db::Dataset* dataset, const std::vector<std::string>& texts,
                   const std::function<void(db::Dataset&)>& open);
    // Copies the Config box into ZConnection1, as Connect does.
    void copyConfigBox();
    // "db (host h, port p)": where ZConnection1 goes.
    QString connectionPlace() const;

    editing::FocusedCompany focus_;
    std::vector<editing::PlannedCompany> pendingWriteBack_;
    db::Runner runner_;
    std::unique_ptr<app::LogPanel> log_;  // Memo2 and SaveLogAs1
    bool exitRequested_ = false;
    bool syncingGrid_ = false;
    bool gridStale_ = false;  // a lost link kept the grid from re-reading after a change
    bool holdsTableLock_ = false;  // this session holds the working table's lock
    std::string tableId_;          // the working table's identity at this window's load
    int drawnFill_ = -1;
};
