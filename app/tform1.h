#pragma once
// The main window: every control, bound to the session that does the work.
// Its handlers are the entry points of the tool's operations.
#include "editing/grid_filter.h"
#include "app/grid_view.h"
#include "editing/grid_model.h"
#include "app/history_dialog.h"
#include "editing/history_file.h"
#include "app/preview_dialog.h"
#include "editing/session.h"
#include "app/check_dialog.h"

#include <QWidget>

#include <functional>
#include <memory>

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
class FindBar;
class GridFocus;
class LogPanel;
class MailCheckWiring;
}  // namespace app

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The work behind the window: the connection, its datasets and the log are the session's own.
    editing::Session session;

    // Controls, by their names in the form.
    QFrame *Panel1, *Panel2;
    QGroupBox *cxGroupBox1, *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QLabel *cxLabel1, *cxLabel2, *Label1;
    QComboBox *ComboBox1, *SSLCombo, *TLSCombo;
    QLineEdit *edit1, *edit2, *edit6, *edit7, *edit8;
    QLineEdit *LabeledEdit1, *LabeledEdit2, *LabeledEdit3, *LabeledEdit4, *LabeledEdit5, *LabeledEdit6, *edtReplyTo,
        *edtBCC;
    QCheckBox *SSLCheck, *authCheck, *ReplytoUserCheck;
    QCheckBox *cxCheckBox1, *cxCheckBox2, *cxCheckBox3, *cxCheckBox4, *cxCheckBox5, *cxCheckBox6;
    QPlainTextEdit *memBody, *Memo2;
    QPushButton *Button3, *BitBtn1, *cxButton1, *cxButton2, *cxButton3, *cxButton4, *cxButton5, *cxButton6,
        *cxButton7, *cxButton8;
    QLabel* lblStatus;  // how the last write-back went
    QTabWidget* cxPageControl1;
    QWidget *cxTabSheet1, *cxTabSheet2, *cxGrid1;
    QProgressBar* cxProgressBar1;
    QObject *cxGrid1Level1, *cxEditRepository1, *cxEditRepository1CheckBoxItem1, *cxEditRepository1MemoItem1,
        *cxEditRepository1ImageComboBoxItem1;
    // The grid: its view, its data source and the find and sort between them.
    app::GridView* v_query;
    editing::GridDataSource* DataSource1;
    editing::GridFilter* GridFilter1;
    editing::GridColumn *v_query_update, *v_query_entity, *v_queryColumn1;
    std::array<editing::GridColumn*, settings::kSettingCount> v_querySettings;  // v_querysmtp_host ...
    QMenu* PopupMenu1;
    QAction *CheckAll1, *UnCheckAll1, *TickShown1, *UntickShown1, *CheckMailServers1, *SaveLogAs1, *Find1;
    QWidget* FindBar1;
    QLineEdit* edtFind;
    QCheckBox* ShowPasswords1;  // the grid's passwords in clear; off at every start
    QLabel *lblFindCount, *lblTicked, *lblFindFocus;
    // The detail editors of the settings, in the settings' order.
    std::array<QWidget*, settings::kSettingCount> editors;

    // Event handlers.
    void Button3Click();
    void BitBtn1Click();
    void cxButton1Click();
    void cxButton2Click();
    void cxButton3Click();
    void cxButton4Click();
    void cxButton5Click();
    void cxButton6Click();
    void cxButton7Click();
    void cxButton8Click();
    void CheckAll1Click();
    void UnCheckAll1Click();
    void TickShown1Click();
    void UntickShown1Click();
    void CheckMailServers1Click();
    void ZConnection1AfterConnect();
    void ZConnection1AfterDisconnect();
    void v_queryFocusedRecordChanged();

    // Operations the handlers start.
    void ConnectToDatabase(bool connect);
    void GetSmtpSettings();
    void ApplyAllSettings(int entity);
    void ApplyServerSettings(int entity);
    void ApplyDefaultValues(int entity);

    // Runs one event handler; whatever escapes is shown in the error box.
    void guarded(const std::function<void()>& handler);
    // Runs an operation with the editors not following the grid; however it
    // ends, the grid shows what the working table holds where the link
    // allows, and grid, label and editors are on one company again.
    enum class Refill { Always, IfOtherCompany };
    void runOperation(const std::function<void()>& operation, Refill refill);

    // What the editors hold now, and showing values in them.
    editing::EditorValues editorValues() const;
    void showInEditors(const editing::EditorValues& values);

    // Dialogs; tests replace them. A message or error box (modal).
    std::function<void(const QString& title, const QString& text, bool isError)> showMessage;
    // The write-back's preview; true when the user chose "Write".
    std::function<bool(app::PreviewDialog& dialog)> runPreview;
    // Whether to load over another copy's working table; true for "Load Anyway".
    std::function<bool(const QString& text)> confirmLoadAnyway;
    // Where "Save Log As..." writes; an empty name cancels.
    std::function<QString()> chooseLogFile;
    // A mail-server check's window.
    std::function<void(app::CheckDialog& dialog)> runMailCheck;
    // Whether to write new settings that failed their check; true writes.
    std::function<bool(const QString& question)> confirmWriteAnyway;
    // "History…"'s window.
    std::function<void(app::HistoryDialog& dialog)> runHistory;
    // Where the history of write-backs is kept; tests keep it in a folder of their own.
    editing::HistoryFiles historyFiles{editing::defaultHistoryFolder()};
    // The mail-server check's bounds and, for tests, the authorities it trusts.
    mail::TimeLimits mailCheckLimits;
    std::string mailCheckCaFile;
    // For tests: the delivery check's DNS server over the remembered one.
    std::optional<std::string> mailCheckDnsServer;

    bool exitRequested() const { return exitRequested_; }
    app::FindBar& findBar() const { return *find_; }
    app::GridFocus& gridFocus() const { return *focus_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildGrid();
    void wireEvents();
    void setDefaultDialogs();
    void pushConfigBox();
    bool confirmWriteBack(const editing::WriteBackPreview& preview, const std::vector<editing::PlannedCompany>& planned);
    void stepProgress();

    std::unique_ptr<app::LogPanel> log_;
    std::unique_ptr<app::GridFocus> focus_;
    std::unique_ptr<app::FindBar> find_;
    bool exitRequested_ = false;
    int drawnFill_ = -1;
};
