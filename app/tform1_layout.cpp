// The window: its controls and components, their places, and the wiring of
// their events to the handlers.
#include "tform1.h"

#include "app/config_store.h"
#include "app/find_bar.h"
#include "app/grid_focus.h"
#include "app/log_panel.h"
#include "app/message_boxes.h"

#include "app/form_helpers.h"
#include "app/group_box_style.h"
#include "app/pictures.h"
#include "app/start_geometry.h"
#include "db/errors.h"
#include "db/text_encoding.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <limits>

using editing::GridColumn;
using namespace app::form;

namespace {

// Names a control and sets its geometry; a height of 0 or less takes the control's own size-hint
// height instead, as the Config box's fields use.
template <typename W>
W* place(W* w, const char* name, int x, int y, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height > 0 ? height : w->sizeHint().height());
    return w;
}

// A text field with its caption 3 pixels above it.
QLineEdit* labeledEdit(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h)
{
    auto* edit = place(new QLineEdit(parent), name, x, y, w, h);
    edit->setMaxLength(std::numeric_limits<int>::max());  // a stored text is never cut to fit
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name) + ".EditLabel");
    label->setBuddy(edit);
    // The caption is 13 pixels high and ends 3 pixels above the field: a field at y 35 gets its
    // caption at y 19.
    label->setGeometry(x, y - 3 - 13, label->sizeHint().width(), 13);
    return edit;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h = 17)
{
    return place(new QCheckBox(caption, parent), name, x, y, w, h);
}

// The detail editor of a setting, named and captioned as the settings' table says.
QLineEdit* labeledEdit(QWidget* parent, settings::Setting s, int x, int y, int w, int h)
{
    const auto& f = settings::field(s);
    // The name is copied into a std::string to get a terminated c_str(); the temporary lasts until
    // place has copied it into the object name.
    return labeledEdit(parent, std::string(f.editorName).c_str(), q(f.caption), x, y, w, h);
}

QCheckBox* checkBox(QWidget* parent, settings::Setting s, int x, int y, int w)
{
    const auto& f = settings::field(s);
    return checkBox(parent, std::string(f.editorName).c_str(), q(f.caption), x, y, w);
}

template <typename W>
W* placeEditor(W* w, settings::Setting s, int x, int y, int width, int height)
{
    return place(w, std::string(settings::field(s).editorName).c_str(), x, y, width, height);
}

// A list editor's items as the settings' table spells them.
QStringList listItems(settings::Setting s)
{
    QStringList items;
    for (const std::string_view item : settings::field(s).items)
        items.append(q(item));
    return items;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h)
{
    return place(new QPushButton(caption, parent), name, x, y, w, h);
}

QGroupBox* groupBox(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h)
{
    // One style for every box; the application keeps it to its end.
    static auto* style = new app::GroupBoxStyle;
    auto* box = place(new QGroupBox(caption, parent), name, x, y, w, h);
    box->setStyle(style);
    return box;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName("Form1");
    setWindowTitle("Form1");
    setWindowIcon(app::programIcon());
    // A title bar, but no window menu and so no title-bar buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Where "MS Sans Serif" is missing, a face of Arial's metrics keeps the
    // captions within the places laid out for it.
    // The face is picked here rather than left to a fallback list.
    QFont f;
    // The first installed family in this list wins; if none of them is installed, the default
    // family is kept, still at the 11-pixel size.
    for (const char* family : {"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans Condensed", "DejaVu Sans"})
        if (QFontDatabase::hasFamily(family)) {
            f.setFamily(family);
            break;
        }
    // A pixel size rather than a point size, so captions keep the pixel sizes that the fixed
    // geometries below are laid out for.
    f.setPixelSize(11);
    setFont(f);
    // Order matters: buildGrid puts the grid on the tab page that buildWindow makes, and
    // wireEvents and setDefaultDialogs reach controls that both of them create.
    buildWindow();
    buildGrid();
    wireEvents();
    setDefaultDialogs();
    // The session keeps a pointer to this window's own historyFiles; the destructor clears it
    // again.
    session.history = &historyFiles;
    // The connection starts where the Config box shows.
    pushConfigBox();
    session.startAtConfigBox();
    // The window has no title-bar buttons to maximise it with: on a small or
    // scaled screen it must start within the screen's free area.
    QRect place(82, 163, 1297, 644);
    // On a 1280×720 free area at 0,0 with a 32-pixel title bar, the wanted 1297×644 at 82,163
    // becomes 1280×644 at 0,44. The width is cut to fit, x is pushed to 0, and y is pushed to 720
    // − 32 − 644.
    if (const QScreen* screen = this->screen())
        place = app::startGeometry(place, screen->availableGeometry(), 32);
    move(place.topLeft());
    resize(place.size());
}

void TForm1::setDefaultDialogs()
{
    // Write counts only when the preview closes with Accepted.
    runPreview = [](app::PreviewDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    runHistory = [](app::HistoryDialog& dialog) { dialog.exec(); };
    runMailCheck = [](app::CheckDialog& dialog) {
        // start comes before exec, which blocks until the check's window closes.
        dialog.start();
        dialog.exec();
    };
    confirmWriteAnyway = [this](const QString& question) {
        return app::askYesNo(this, applicationTitleText(), question);
    };
    chooseLogFile = [this] {
        // Offers smtp-settings-log.txt as the name; a cancelled dialog gives an empty name, which
        // the Save Log As handler treats as a cancel.
        return QFileDialog::getSaveFileName(this, "Save Log As", "smtp-settings-log.txt",
                                            "Text files (*.txt);;All files (*)");
    };
    showMessage = [this](const QString& title, const QString& text, bool isError) {
        app::showMessageBox(this, title, text, isError);
    };
    confirmLoadAnyway = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, applicationTitleText(), text, QMessageBox::NoButton, this);
        // Plain text, so any table or server text in the question is shown as written rather than
        // read as markup.
        box.setTextFormat(Qt::PlainText);
        QPushButton* load = box.addButton("Load Anyway", QMessageBox::AcceptRole);
        // Cancel is the default button, so Enter alone does not load over the other table; every
        // way of closing except the Load Anyway button returns false.
        box.setDefaultButton(box.addButton(QMessageBox::Cancel));
        box.exec();
        return box.clickedButton() == load;
    };
}

void TForm1::pushConfigBox()
{
    // Sent on every edit of the six Config fields (see wireEvents), so the session always holds
    // the box's current text.
    session.setConfigBox({s(ComboBox1->currentText()), s(edit1->text()), s(edit2->text()), s(edit6->text()),
                          s(edit7->text()), s(edit8->text())});
}

TForm1::~TForm1()
{
    // Nothing may reach the controls while they are being destroyed.
    session.onConnected = nullptr;
    session.onDisconnected = nullptr;
    session.onStatus = nullptr;
    session.history = nullptr;
    session.onFocusedSettingChanged = nullptr;
    v_query->OnFocusedRecordChanged = nullptr;
    // session is the first member, so it is destroyed after log_, focus_ and find_; with its
    // callbacks and grid observers cleared, nothing it does while closing can reach them or the
    // controls.
    session.observeGrid({});
    log_.reset();
    disconnect(GridFilter1, nullptr, find_.get(), nullptr);  // the find bar's labels go first
    disconnect(DataSource1, nullptr, find_.get(), nullptr);
    // The view lets go of GridFilter1 before the window's children are destroyed.
    v_query->setModel(nullptr);
}

void TForm1::buildWindow()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // The top and bottom panels have fixed heights; the tab control between them takes the rest
    // through its stretch of 1.
    Panel1->setFixedHeight(215);
    outer->addWidget(Panel1);

    cxGroupBox1 = groupBox(Panel1, "cxGroupBox1", "Config", 3, 2, 161, 190);
    cxLabel1 = place(new QLabel("Not Connected", cxGroupBox1), "cxLabel1", 6, 15, 149, 17);
    cxLabel1->setAlignment(Qt::AlignCenter);
    cxLabel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    colourLabel(cxLabel1, cxGroupBox1->palette().color(QPalette::Window));
    // Built-in defaults, replaced below by the last successful connect when one is remembered.
    edit1 = place(new QLineEdit("localhost", cxGroupBox1), "edit1", 6, 34, 149, 0);
    edit2 = place(new QLineEdit("tq4_marrowdene", cxGroupBox1), "edit2", 6, 54, 149, 0);
    edit6 = place(new QLineEdit("postgres", cxGroupBox1), "edit6", 6, 74, 149, 0);
    edit7 = place(new QLineEdit("pinecrest", cxGroupBox1), "edit7", 6, 94, 149, 0);
    edit7->setEchoMode(QLineEdit::Password);
    edit8 = place(new QLineEdit("5435", cxGroupBox1), "edit8", 6, 114, 149, 0);
    // A fixed 20-pixel height, replacing the size-hint height that place gave them.
    for (QLineEdit* e : {edit1, edit2, edit6, edit7, edit8})
        e->resize(149, 20);
    ComboBox1 = place(new QComboBox(cxGroupBox1), "ComboBox1", 6, 134, 149, 21);
    ComboBox1->setEditable(true);
    // Editable, so any driver name can be typed; NoInsert keeps typed names out of the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({"ado", "firebird-1.0", "firebird-1.5", "interbase-5", "interbase-6", "mssql", "mysql",
                         "mysql-3.20", "mysql-3.23", "mysql-4.0", "postgresql", "postgresql-6.5", "postgresql-7.2",
                         "postgresql-7.3", "sybase"});
    ComboBox1->setCurrentText("postgresql");
    // Where the last successful connect went; the password is never kept, so
    // an empty one lets libpq find it (PGPASSWORD, ~/.pgpass) or the user type it.
    if (const auto place = app::rememberedPlace()) {
        edit1->setText(place->host);
        edit2->setText(place->database);
        edit6->setText(place->user);
        edit7->clear();
        edit8->setText(place->port);
    }
    Button3 = button(cxGroupBox1, "Button3", "Connect", 7, 157, 147, 25);
    Button3->setIcon(app::connectPicture());

    cxButton1 = button(Panel1, "cxButton1", "Get SMTP Settings", 168, 8, 204, 41);

    GroupBox2 = groupBox(Panel1, "GroupBox2", "Default Values", 816, 3, 465, 196);
    LabeledEdit2 = labeledEdit(GroupBox2, settings::From, 8, 35, 169, 21);
    LabeledEdit3 = labeledEdit(GroupBox2, settings::Subject, 8, 164, 169, 21);
    edtReplyTo = labeledEdit(GroupBox2, settings::ReplyTo, 8, 80, 169, 21);
    edtBCC = labeledEdit(GroupBox2, settings::Bcc, 8, 123, 169, 21);
    ReplytoUserCheck = checkBox(GroupBox2, settings::ReplyToUser, 181, 158, 126);
    memBody = placeEditor(new QPlainTextEdit(GroupBox2), settings::Body, 182, 23, 279, 137);
    memBody->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memBody->setTabChangesFocus(true);
    cxButton6 = button(GroupBox2, "cxButton6", "Apply to ALL Checked", 322, 166, 137, 25);
    cxCheckBox1 = checkBox(GroupBox2, "cxCheckBox1", "Y/N", 80, 14, 52);
    cxCheckBox2 = checkBox(GroupBox2, "cxCheckBox2", "Y/N", 131, 59, 52);
    cxCheckBox3 = checkBox(GroupBox2, "cxCheckBox3", "Y/N", 123, 103, 52);
    cxCheckBox4 = checkBox(GroupBox2, "cxCheckBox4", "Y/N", 87, 144, 52);
    cxCheckBox5 = checkBox(GroupBox2, "cxCheckBox5", "Y/N", 199, 173, 52);
    cxCheckBox6 = checkBox(GroupBox2, "cxCheckBox6", "Y/N", 407, 4, 52);

    cxButton2 = button(Panel1, "cxButton2", "Apply Settings to ALL Checked", 165, 150, 204, 41);
    // Hidden; cxButton7 sits in the space it would take.
    cxButton2->hide();
    cxButton3 = button(Panel1, "cxButton3", "Apply Settings to Current Record", 165, 107, 204, 41);
    cxButton7 = button(Panel1, "cxButton7", "Check Server", 165, 152, 204, 30);
    cxLabel2 = place(new QLabel(Panel1), "cxLabel2", 164, 88, 206, 17);
    cxLabel2->setAlignment(Qt::AlignCenter);
    cxLabel2->setFrameStyle(QFrame::Box | QFrame::Plain);
    colourLabel(cxLabel2, QColor(0, 0, 128));

    GroupBox4 = groupBox(Panel1, "GroupBox4", "SMTP", 378, 2, 428, 207);
    GroupBox3 = groupBox(GroupBox4, "GroupBox3", "Server Settings", 6, 18, 208, 183);
    GroupBox1 = groupBox(GroupBox4, "GroupBox1", "Authentication", 218, 18, 207, 125);
    cxButton5 = button(GroupBox4, "cxButton5", "Apply to ALL Checked", 280, 160, 137, 25);
    LabeledEdit1 = labeledEdit(GroupBox3, settings::Host, 5, 31, 169, 21);
    LabeledEdit4 = labeledEdit(GroupBox3, settings::Port, 5, 70, 169, 21);
    SSLCheck = checkBox(GroupBox3, settings::UseSsl, 5, 93, 177);
    SSLCombo = placeEditor(new QComboBox(GroupBox3), settings::SslType, 5, 110, 145, 21);
    SSLCombo->addItems(listItems(settings::SslType));
    // Starts with no item chosen rather than the first one.
    SSLCombo->setCurrentIndex(-1);
    Label1 = place(new QLabel(q(settings::field(settings::TlsType).caption), GroupBox3), "Label1", 5, 136, 20, 13);
    TLSCombo = placeEditor(new QComboBox(GroupBox3), settings::TlsType, 5, 154, 145, 21);
    TLSCombo->addItems(listItems(settings::TlsType));
    TLSCombo->setCurrentIndex(-1);
    Label1->setBuddy(TLSCombo);
    authCheck = checkBox(GroupBox1, settings::SmtpAuth, 3, 14, 177);
    LabeledEdit5 = labeledEdit(GroupBox1, settings::Username, 3, 47, 169, 21);
    LabeledEdit6 = labeledEdit(GroupBox1, settings::Password, 3, 87, 169, 21);
    // The setting's own editor, each found by the name the settings' table gives it.
    for (const auto& field : settings::ToggleColumnMap) {
        // findChild searches all of Panel1's descendants for the object name that labeledEdit,
        // checkBox or placeEditor gave; Q_ASSERT checks for a match only in debug builds.
        editors[field.setting] = Panel1->findChild<QWidget*>(q(field.editorName));
        Q_ASSERT(editors[field.setting]);
        // Each secret setting's editor masks its text, as the Config password field does.
        if (field.secret)
            static_cast<QLineEdit*>(editors[field.setting])->setEchoMode(QLineEdit::Password);
    }

    cxPageControl1 = new QTabWidget(this);
    cxPageControl1->setObjectName("cxPageControl1");
    outer->addWidget(cxPageControl1, 1);
    // Parentless until addTab, which makes the tab widget their owner.
    cxTabSheet1 = new QWidget;
    cxTabSheet1->setObjectName("cxTabSheet1");
    cxTabSheet2 = new QWidget;
    cxTabSheet2->setObjectName("cxTabSheet2");
    cxPageControl1->addTab(cxTabSheet1, "SMTP Settings");
    cxPageControl1->addTab(cxTabSheet2, "Log");
    cxPageControl1->setCurrentIndex(0);
    // The log panel builds itself on the Log tab over the session's activity log; Memo2 and
    // SaveLogAs1 are controls it owns.
    log_ = std::make_unique<app::LogPanel>(cxTabSheet2, session.activityLog());
    Memo2 = log_->memo();
    SaveLogAs1 = log_->saveAsAction();

    Panel2 = new QFrame(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setFixedHeight(61);
    outer->addWidget(Panel2);
    BitBtn1 = button(Panel2, "BitBtn1", "Exit", 1182, 8, 97, 41);
    BitBtn1->setIcon(app::exitPicture());
    // Hidden until a load starts; GetSmtpSettings shows it and hides it again.
    cxProgressBar1 = place(new QProgressBar(Panel2), "cxProgressBar1", 8, 24, 457, 17);
    cxProgressBar1->setTextVisible(false);
    cxProgressBar1->hide();
    cxButton4 = button(Panel2, "cxButton4", "Set values on DB as Displayed in Grid", 608, 12, 225, 41);
    cxButton8 = button(Panel2, "cxButton8", "History…", 841, 12, 100, 41);
    cxButton8->setToolTip("The write-backs made to this database from this computer, and a way back");
    // Plain text, so a server's message in the status is never read as markup.
    lblStatus = place(new QLabel(Panel2), "lblStatus", 8, 5, 595, 16);
    lblStatus->setTextFormat(Qt::PlainText);
    // Lets eventFilter keep the Exit button in Panel2's bottom-right corner as the window resizes.
    Panel2->installEventFilter(this);

    // Only push buttons, fields, lists and boxes take the focus; in this order.
    QWidget* order[] = {ComboBox1, edit1, edit2, edit6, edit7, edit8, Button3, cxButton1,
                        LabeledEdit2, LabeledEdit3, edtReplyTo, edtBCC, ReplytoUserCheck, memBody, cxButton6,
                        cxCheckBox1, cxCheckBox2, cxCheckBox3, cxCheckBox4, cxCheckBox5, cxCheckBox6,
                        cxButton2, cxButton3, cxButton7, LabeledEdit1, LabeledEdit4, SSLCheck, SSLCombo, TLSCombo,
                        authCheck, LabeledEdit5, LabeledEdit6, cxButton5, cxPageControl1};
    // Links each control to the next, so Tab walks the list from the Config box to the tab
    // control.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
}

void TForm1::buildGrid()
{
    using E = GridColumn::Editor;
    cxEditRepository1 = new QObject(this);
    cxEditRepository1->setObjectName("cxEditRepository1");
    cxEditRepository1CheckBoxItem1 = new QObject(cxEditRepository1);
    cxEditRepository1CheckBoxItem1->setObjectName("cxEditRepository1CheckBoxItem1");
    cxEditRepository1MemoItem1 = new QObject(cxEditRepository1);
    cxEditRepository1MemoItem1->setObjectName("cxEditRepository1MemoItem1");
    cxEditRepository1ImageComboBoxItem1 = new QObject(cxEditRepository1);
    cxEditRepository1ImageComboBoxItem1->setObjectName("cxEditRepository1ImageComboBoxItem1");

    cxGrid1 = new QWidget(cxTabSheet1);
    cxGrid1->setObjectName("cxGrid1");
    auto* tabLayout = new QVBoxLayout(cxTabSheet1);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(cxGrid1);
    v_query = new app::GridView(cxGrid1);
    v_query->setObjectName("v_query");
    auto* gridLayout = new QVBoxLayout(cxGrid1);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(v_query);
    cxGrid1Level1 = new QObject(cxGrid1);
    cxGrid1Level1->setObjectName("cxGrid1Level1");

    auto* c = v_query;
    // Three fixed columns come first, then one per setting; the view's column numbers follow this
    // vector's order.
    v_query_update = new GridColumn(c, "v_query_update", q(settings::kTickColumn), "Update DB", 78, E::CheckBox, true);
    v_query_entity = new GridColumn(c, "v_query_entity", q(settings::kEntityColumn), "Entity", 54, E::Text, false);
    v_queryColumn1 =
        new GridColumn(c, "v_queryColumn1", q(settings::kDescriptionColumn), "Description", 0, E::Text, true);
    std::vector<GridColumn*> columns{v_query_update, v_query_entity, v_queryColumn1};
    const std::vector<GridColumn*> settingColumns = editing::settingColumns(c);
    for (std::size_t i = 0; i < settingColumns.size(); ++i) {
        GridColumn* column = settingColumns[i];
        // Column i is filed under the setting of ToggleColumnMap[i], so this relies on
        // settingColumns keeping that order.
        v_querySettings[settings::ToggleColumnMap[i].setting] = column;
        columns.push_back(column);
        if (column->editor == E::TlsCombo)
            v_query->setItemDelegateForColumn(int(columns.size()) - 1, new app::TlsComboDelegate(v_query));
    }

    // The data source reads the session's grid dataset and its pending edits, and sends edits back
    // through onEdit and onRevert.
    DataSource1 = new editing::GridDataSource(this, session.grid(), session.pendingEdits(), columns);
    DataSource1->onEdit = [this](int row, int field, std::optional<std::string> v) {
        bool ok = false;
        // ok becomes true only if editCell returns; a throw is shown by guarded and reported back
        // as false.
        guarded([&] {
            session.editCell(row, field, std::move(v));
            ok = true;
        });
        return ok;
    };
    DataSource1->onRevert = [this](int row, int field) { session.revertCell(row, field); };
    // The view shows the data source through the find box and the sort.
    GridFilter1 = new editing::GridFilter(this, *DataSource1);
    v_query->setModel(GridFilter1);
    v_query->setSelectionBehavior(QAbstractItemView::SelectRows);
    v_query->setSelectionMode(QAbstractItemView::SingleSelection);
    v_query->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                             | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    v_query->setWordWrap(false);
    // Rows have a fixed height 6 pixels taller than a line of text.
    v_query->verticalHeader()->setDefaultSectionSize(v_query->fontMetrics().height() + 6);
    v_query->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Columns given a width of 0, such as Description, keep the view's default width.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->width > 0)
            v_query->setColumnWidth(int(i), columns[i]->width);

    PopupMenu1 = new QMenu(v_query);
    PopupMenu1->setObjectName("PopupMenu1");
    CheckAll1 = PopupMenu1->addAction("Check All");
    CheckAll1->setObjectName("CheckAll1");
    UnCheckAll1 = PopupMenu1->addAction("UnCheck All");
    UnCheckAll1->setObjectName("UnCheckAll1");
    TickShown1 = PopupMenu1->addAction("Tick Shown Companies");
    TickShown1->setObjectName("TickShown1");
    UntickShown1 = PopupMenu1->addAction("Untick Shown Companies");
    UntickShown1->setObjectName("UntickShown1");
    PopupMenu1->addSeparator();
    CheckMailServers1 = PopupMenu1->addAction("Check Mail Servers of Ticked Companies");
    CheckMailServers1->setObjectName("CheckMailServers1");
    v_query->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens where the click was, mapped from viewport coordinates to screen coordinates.
    connect(v_query, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(v_query->viewport()->mapToGlobal(pos)); });

    // GridFocus and FindBar are built from the form, so they come after the grid, filter and data
    // source exist.
    focus_ = std::make_unique<app::GridFocus>(*this);
    // The session reports a dataset reset, a move to another row, and a changed value; the first
    // and last go to DataSource1 and the move goes to focus_.
    session.observeGrid({[this] { DataSource1->datasetReset(); }, [this](int row) { focus_->datasetMoved(row); },
                         [this](int row, int field) { DataSource1->valueChanged(row, field); }});
    find_ = std::make_unique<app::FindBar>(*this);
}

void TForm1::wireEvents()
{
    session.onConnected = [this] { ZConnection1AfterConnect(); };
    session.onDisconnected = [this] { ZConnection1AfterDisconnect(); };
    // When a setting of the focused company changes, the focus works out from it and the editors'
    // current values what the editors should show.
    session.onFocusedSettingChanged = [this](settings::Setting changed) {
        showInEditors(session.focus().follow(changed, editorValues()));
    };
    // The session's notices use the message box without the error look.
    session.inform = [this](const std::string& text) { showMessage(applicationTitleText(), q(text), false); };
    for (QLineEdit* box : {edit1, edit2, edit6, edit7, edit8})
        connect(box, &QLineEdit::textChanged, this, [this] { pushConfigBox(); });
    connect(ComboBox1, &QComboBox::currentTextChanged, this, [this] { pushConfigBox(); });
    // Every button click goes through guarded, so a failure is shown in the error box instead of
    // escaping into Qt's event loop.
    auto on = [this](QPushButton* b, void (TForm1::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    on(Button3, &TForm1::Button3Click);
    on(BitBtn1, &TForm1::BitBtn1Click);
    on(cxButton1, &TForm1::cxButton1Click);
    on(cxButton3, &TForm1::cxButton3Click);
    on(cxButton2, &TForm1::cxButton2Click);
    on(cxButton4, &TForm1::cxButton4Click);
    on(cxButton5, &TForm1::cxButton5Click);
    on(cxButton6, &TForm1::cxButton6Click);
    on(cxButton7, &TForm1::cxButton7Click);
    on(cxButton8, &TForm1::cxButton8Click);
    session.onStatus = [this](const std::string& text, bool recorded) {
        QPalette palette = lblStatus->palette();
        // Green when the write-back was recorded, red when it was not.
        palette.setColor(QPalette::WindowText, recorded ? QColor(0, 100, 0) : QColor(160, 0, 0));
        lblStatus->setPalette(palette);
        lblStatus->setText(q(db::visibleText(text)));
        // The tooltip repeats the text for when it is wider than the 595-pixel label.
        lblStatus->setToolTip(lblStatus->text());
    };
    connect(CheckAll1, &QAction::triggered, this, [this] { guarded([this] { CheckAll1Click(); }); });
    connect(UnCheckAll1, &QAction::triggered, this, [this] { guarded([this] { UnCheckAll1Click(); }); });
    connect(TickShown1, &QAction::triggered, this, [this] { guarded([this] { TickShown1Click(); }); });
    connect(UntickShown1, &QAction::triggered, this, [this] { guarded([this] { UntickShown1Click(); }); });
    connect(CheckMailServers1, &QAction::triggered, this, [this] { guarded([this] { CheckMailServers1Click(); }); });
    connect(SaveLogAs1, &QAction::triggered, this, [this] {
        guarded([this] {
            log_->flush();  // the file holds what the memo shows
            // An empty path means the user cancelled.
            if (const QString path = chooseLogFile(); !path.isEmpty())
                log_->saveAs(path);
        });
    });
}

void TForm1::guarded(const std::function<void()>& handler)
{
    std::optional<std::string> error;
    try {
        handler();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        // Anything not derived from std::exception still gets a box.
        error = "Unknown error";
    }
    // The log is flushed after every handler, failed or not, so its tab shows what the handler
    // logged; log_ is empty once the destructor has reset it.
    if (log_)
        log_->flush();
    // A server's message or a stored value in it is shown, never acted on.
    if (error)
        showMessage(applicationTitleText(), q(activity::errorBoxText(db::visibleLines(*error))), true);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A close from the desktop takes the same way out as the Exit button.
    if (!exitRequested_)
        guarded([this] { BitBtn1Click(); });
    // The close is accepted only once the Exit path has finished; if Exit failed, guarded has
    // already shown why, and the window stays open.
    if (exitRequested_)
        event->accept();
    else
        event->ignore();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps Exit 18 pixels from the right and 12 from the bottom: on a 61-pixel panel 1297 wide, a
    // 97×41 button lands at 1182,8, where buildWindow first placed it.
    if (watched == Panel2 && event->type() == QEvent::Resize)
        BitBtn1->move(Panel2->width() - 18 - BitBtn1->width(), Panel2->height() - 12 - BitBtn1->height());
    // The event still goes on to Panel2.
    return QWidget::eventFilter(watched, event);
}

