// The main window, the log and the connection, on real widgets.
#include "app/start_geometry.h"
#include "ui_support.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Fixture for the window tests: the suite creates the database "win_test" once, before any test
// runs, and each test then gets a fresh FormUnderTest `f` whose config box points at the test
// server but which is not connected yet.
class Window : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test's window shares one database. A test that
    // changes its contents changes them for the tests after it.
    static void SetUpTestSuite() { makeDatabase("win_test", true); }
    FormUnderTest f{"win_test"};
};

// Reads the label's Window palette role. That is where the status label's green and red are
// checked below.
QColor background(QLabel* l) { return l->palette().color(QPalette::Window); }

}  // namespace

// Checks each control against its expected name, exact class, visible text and geometry on the
// window as the fixture filled it. It then checks that the non-widget components exist, plus a few
// fixed properties: echo modes, combo items and the popup menu order.
TEST_F(Window, EveryControlHasItsNameKindTextAndPlace)
{
    // A rect of `{}` is null, so Memo2 and v_query get no geometry check. A rect with width but
    // height 0 still checks its position and width.
    const struct {
        const char* name;
        const char* kind;
        QString text;
        QRect rect;  // height 0: natural height, not checked
    } controls[] = {
        {"cxGroupBox1", "QGroupBox", "Config", {3, 2, 161, 190}},
        {"cxLabel1", "QLabel", "Not Connected", {6, 15, 149, 17}},
        {"edit1", "QLineEdit", "127.0.0.1", {6, 34, 149, 0}},
        {"edit6", "QLineEdit", "postgres", {6, 74, 149, 0}},
        {"edit7", "QLineEdit", "pinecrest", {6, 94, 149, 0}},
        {"ComboBox1", "QComboBox", "postgresql", {6, 134, 149, 0}},
        {"Button3", "QPushButton", "Connect", {7, 157, 147, 25}},
        {"cxButton1", "QPushButton", "Get SMTP Settings", {168, 8, 204, 41}},
        {"GroupBox2", "QGroupBox", "Default Values", {816, 3, 465, 196}},
        {"cxButton2", "QPushButton", "Apply Settings to ALL Checked", {165, 150, 204, 41}},
        {"cxButton3", "QPushButton", "Apply Settings to Current Record", {165, 107, 204, 41}},
        {"cxButton7", "QPushButton", "Check Server", {165, 152, 204, 30}},
        {"cxLabel2", "QLabel", "", {164, 88, 206, 17}},
        {"GroupBox4", "QGroupBox", "SMTP", {378, 2, 428, 207}},
        {"GroupBox3", "QGroupBox", "Server Settings", {6, 18, 208, 183}},
        {"GroupBox1", "QGroupBox", "Authentication", {218, 18, 207, 125}},
        {"cxButton5", "QPushButton", "Apply to ALL Checked", {280, 160, 137, 25}},
        {"LabeledEdit1", "QLineEdit", "", {5, 31, 169, 21}},
        {"LabeledEdit4", "QLineEdit", "", {5, 70, 169, 21}},
        {"SSLCheck", "QCheckBox", "Use SSL", {5, 93, 177, 17}},
        {"SSLCombo", "QComboBox", "", {5, 110, 145, 21}},
        {"Label1", "QLabel", "TLS", {5, 136, 20, 13}},
        {"TLSCombo", "QComboBox", "", {5, 154, 145, 21}},
        {"authCheck", "QCheckBox", "Use Authentication", {3, 14, 177, 17}},
        {"LabeledEdit5", "QLineEdit", "", {3, 47, 169, 21}},
        {"LabeledEdit6", "QLineEdit", "", {3, 87, 169, 21}},
        {"LabeledEdit2", "QLineEdit", "", {8, 35, 169, 21}},
        {"LabeledEdit3", "QLineEdit", "", {8, 164, 169, 21}},
        {"edtReplyTo", "QLineEdit", "", {8, 80, 169, 21}},
        {"edtBCC", "QLineEdit", "", {8, 123, 169, 21}},
        {"ReplytoUserCheck", "QCheckBox", "Reply to User Email", {181, 158, 126, 0}},
        {"memBody", "QPlainTextEdit", "", {182, 23, 279, 137}},
        {"cxButton6", "QPushButton", "Apply to ALL Checked", {322, 166, 137, 25}},
        {"cxCheckBox1", "QCheckBox", "Y/N", {80, 14, 52, 0}},
        {"cxCheckBox2", "QCheckBox", "Y/N", {131, 59, 52, 0}},
        {"cxCheckBox3", "QCheckBox", "Y/N", {123, 103, 52, 0}},
        {"cxCheckBox4", "QCheckBox", "Y/N", {87, 144, 52, 0}},
        {"cxCheckBox5", "QCheckBox", "Y/N", {199, 173, 52, 0}},
        {"cxCheckBox6", "QCheckBox", "Y/N", {407, 4, 52, 0}},
        {"BitBtn1", "QPushButton", "Exit", {1182, 8, 97, 41}},
        {"cxProgressBar1", "QProgressBar", "", {8, 24, 457, 0}},
        {"cxButton4", "QPushButton", "Set values on DB as Displayed in Grid", {608, 12, 225, 41}},
        {"Memo2", "QPlainTextEdit", "", {}},
        {"v_query", "app::GridView", "", {}},
    };
    // findChild searches all descendants by objectName. The ASSERT stops at the first missing
    // control, because every check after it dereferences `w`.
    for (const auto& c : controls) {
        auto* w = f->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr) << c.name;
        // className() is the exact class, so a subclass fails. For example, v_query must report
        // app::GridView and not a plain QTableView.
        EXPECT_STREQ(w->metaObject()->className(), c.kind) << c.name;
        QString text;
        // The casts are tried in order. QAbstractButton covers both QPushButton and QCheckBox, and
        // a combo gives its currentText, which is empty while its index is -1. Widgets of none of
        // these kinds, such as the progress bar and the grid, leave `text` empty, hence their "".
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            text = g->title();
        else if (auto* cb = qobject_cast<QComboBox*>(w))
            text = cb->currentText();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            text = m->toPlainText();
        EXPECT_EQ(text, c.text) << c.name;
        // A null rect skips geometry entirely. Only a positive height is compared, because
        // controls sized by their style have no fixed height.
        if (!c.rect.isNull()) {
            EXPECT_EQ(w->pos(), c.rect.topLeft()) << c.name;
            EXPECT_EQ(w->width(), c.rect.width()) << c.name;
            if (c.rect.height() > 0)
                EXPECT_EQ(w->height(), c.rect.height()) << c.name;
        }
    }
    // These names need not be QObject children. A name also counts if it matches the name() of the
    // session's connection, ZQuery1, grid or ZQuery3.
    const char* components[] = {"ZConnection1", "ZQuery1", "ZQuery2", "ZQuery3", "DataSource1", "cxGrid1Level1",
                                "cxEditRepository1", "cxEditRepository1CheckBoxItem1", "cxEditRepository1MemoItem1",
                                "cxEditRepository1ImageComboBoxItem1", "PopupMenu1", "CheckAll1", "UnCheckAll1"};
    for (const char* name : components) {
        const bool found = f->findChild<QObject*>(name) || std::string(name) == Probe::connection(f->session).name()
                        || std::string(name) == Probe::ZQuery1(f->session).name() || std::string(name) == f->session.grid().name()
                        || std::string(name) == Probe::ZQuery3(f->session).name();
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(f->edit7->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f->LabeledEdit6->echoMode(), QLineEdit::Password);
    // The list has 15 protocols. Index 13, "postgresql-7.3", is offered but refused on connect
    // (see RefusedConnectsShowTheErrorAndChangeNothing).
    EXPECT_EQ(f->ComboBox1->count(), 15);
    EXPECT_TRUE(f->ComboBox1->isEditable());
    EXPECT_EQ(f->ComboBox1->itemText(13), "postgresql-7.3");
    // The trailing spaces are part of the item texts and must stay.
    EXPECT_EQ(f->TLSCombo->itemText(1), "Implicit ");
    EXPECT_EQ(f->TLSCombo->itemText(2), "Require ");
    EXPECT_EQ(f->SSLCombo->itemText(1), "sslvSSLv23");
    // The menu order is fixed: four tick actions, a separator at index 4, and CheckMailServers1 at
    // index 5.
    EXPECT_EQ(f->PopupMenu1->actions().at(0)->text(), "Check All");
    EXPECT_EQ(f->PopupMenu1->actions().at(1)->text(), "UnCheck All");
    EXPECT_EQ(f->PopupMenu1->actions().at(2)->text(), "Tick Shown Companies");
    EXPECT_EQ(f->PopupMenu1->actions().at(3)->text(), "Untick Shown Companies");
    EXPECT_TRUE(f->PopupMenu1->actions().at(4)->isSeparator());
    EXPECT_EQ(f->PopupMenu1->actions().at(5), f->CheckMailServers1);
    EXPECT_EQ(f->CheckMailServers1->text(), "Check Mail Servers of Ticked Companies");
    EXPECT_EQ(f->CheckMailServers1->objectName(), "CheckMailServers1");
    EXPECT_EQ(f->findChild<QLabel*>("LabeledEdit1.EditLabel")->text(), "SMTP Server");
    EXPECT_EQ(f->findChild<QLabel*>("edtReplyTo.EditLabel")->text(), "Default Reply-To Address");
}

// Uses its own TForm1 instead of the fixture's window, because the fixture's constructor
// overwrites the config fields.
TEST_F(Window, StartsWithTheDefaultsAndNoConnection)
{
    // Must run before `plain` is built. Otherwise the form would start from a remembered place
    // instead of its built-in defaults.
    forgetRememberedPlace();  // a first start
    // Not wrapped in FormUnderTest, so no message box is captured. It is also never shown, so it
    // is never connected by the fixture's values.
    TForm1 plain;  // the form's own defaults, untouched
    EXPECT_EQ(plain.edit1->text(), "localhost");
    EXPECT_EQ(plain.edit2->text(), "tq4_marrowdene");
    EXPECT_EQ(plain.edit8->text(), "5435");
    // The default port text "5435" is already parsed into the session's place at construction.
    EXPECT_EQ(plain.session.place().port, 5435);
    EXPECT_EQ(plain.windowTitle(), "Form1");
    EXPECT_EQ(plain.pos(), QPoint(82, 163));
    EXPECT_EQ(plain.size(), QSize(1297, 644));
    EXPECT_FALSE(plain.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(plain.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(plain.session.connected());
    EXPECT_TRUE(plain.session.activityLog().entries().empty());
    EXPECT_TRUE(plain.Memo2->toPlainText().isEmpty());
    EXPECT_EQ(plain.cxPageControl1->currentIndex(), 0);
    EXPECT_EQ(plain.cxPageControl1->tabText(0), "SMTP Settings");
    EXPECT_EQ(plain.cxPageControl1->tabText(1), "Log");
    // `plain` is never shown, so plain isVisible() would be false for everything.
    // isVisibleTo(&plain) asks whether the widget would show with its window.
    EXPECT_FALSE(plain.cxButton2->isVisibleTo(&plain));
    EXPECT_FALSE(plain.cxProgressBar1->isVisibleTo(&plain));
    EXPECT_EQ(plain.SSLCombo->currentIndex(), -1);
    EXPECT_EQ(plain.TLSCombo->currentIndex(), -1);
    EXPECT_EQ(plain.v_query->model()->rowCount(), 0);
    EXPECT_FALSE(plain.session.grid().active());
}

// Walks the focus chain from ComboBox1 and keeps only the widgets Tab would stop on: those with a
// Tab focus policy, visible, enabled, in this window and without a focus proxy. The walk stops
// after 200 steps or 35 hits, or when the chain returns to its start.
TEST_F(Window, TabVisitsTheControlsInOrderAndSkipsTheHiddenButton)
{
    std::vector<std::string> visited;
    QWidget* w = f->ComboBox1;
    for (int guard = 0; guard < 200 && visited.size() < 35; ++guard) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&*f) && w->isEnabled() && w->window() == &*f
            && !w->focusProxy())
            visited.push_back(w->objectName().toStdString());
        w = w->nextInFocusChain();
        if (w == f->ComboBox1)
            break;
    }
    // 32 names. The hidden cxButton2 must not appear between them, and any widgets reached after
    // cxButton5 are ignored.
    const std::vector<std::string> expected{
        "ComboBox1",   "edit1",       "edit2",       "edit6",        "edit7",       "edit8",
        "Button3",     "cxButton1",   "LabeledEdit2", "LabeledEdit3", "edtReplyTo",  "edtBCC",
        "ReplytoUserCheck", "memBody", "cxButton6",  "cxCheckBox1",  "cxCheckBox2", "cxCheckBox3",
        "cxCheckBox4", "cxCheckBox5", "cxCheckBox6", "cxButton3",    "cxButton7",    "LabeledEdit1", "LabeledEdit4",
        "SSLCheck",    "SSLCombo",    "TLSCombo",    "authCheck",    "LabeledEdit5", "LabeledEdit6",
        "cxButton5"};
    // Checked first so that `begin() + expected.size()` stays inside `visited`.
    ASSERT_GE(visited.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(visited.begin(), visited.begin() + long(expected.size())), expected);
}

// After a resize, Panel1 keeps 215 px at the top and Panel2 keeps 61 px at the bottom, and the
// page control takes the rest: at 900 px that is 900-215-61 = 624. Exit keeps 18 px from the right
// and 12 px from Panel2's bottom.
TEST_F(Window, OnlyThePageControlGrowsAndExitKeepsToTheCorner)
{
    const QPoint button4 = f->cxButton4->pos();
    f->resize(1600, 900);
    // The layouts apply the new size only when the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(f->Panel1->geometry(), QRect(0, 0, 1600, 215));
    EXPECT_EQ(f->Panel2->geometry(), QRect(0, 900 - 61, 1600, 61));
    EXPECT_EQ(f->cxPageControl1->geometry(), QRect(0, 215, 1600, 900 - 215 - 61));
    // right() and bottom() are inclusive, hence the +1 before comparing with the far edges.
    EXPECT_EQ(f->BitBtn1->geometry().right() + 1, 1600 - 18);
    EXPECT_EQ(f->BitBtn1->geometry().bottom() + 1, 61 - 12);
    EXPECT_EQ(f->cxButton4->pos(), button4);
    EXPECT_EQ(f->cxButton1->pos(), QPoint(168, 8));
    f->resize(1297, 644);
    QCoreApplication::processEvents();
    // Back at 1297x644, Exit returns to 1297-18-97 = 1182 across and 61-12-41 = 8 down, and the
    // page control to 644-215-61 = 368.
    EXPECT_EQ(f->BitBtn1->pos(), QPoint(1182, 8));
    EXPECT_EQ(f->cxPageControl1->height(), 368);
}

// Pins the log clock, so the stamp is predictable. The milliseconds 42 print as ".042", and the
// whole prefix is 27 characters, the count logged() cuts off.
TEST_F(Window, ConnectAndDisconnectShowInLabelButtonAndLog)
{
    f->session.activityLog().clock = [] { return activity::LocalTime{2024, 3, 5, 9, 7, 5, 42}; };
    f->Button3->click();
    ASSERT_TRUE(f->session.connected()) << f.lastError();
    EXPECT_EQ(f->session.activityLog().entries(), std::vector<std::string>{"2024-03-05 09:07:05.042 -- " + connectedTo("win_test")});
    EXPECT_EQ(f->Memo2->toPlainText().toStdString(), "2024-03-05 09:07:05.042 -- " + connectedTo("win_test"));
    EXPECT_EQ(f->cxLabel1->text(), "Connected");
    EXPECT_EQ(background(f->cxLabel1), QColor(0, 128, 0));
    EXPECT_EQ(f->cxLabel1->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(f->Button3->text(), "Disconnect");
    // After a connect, ZQuery1 runs on the session's own connection object.
    EXPECT_EQ(Probe::ZQuery1(f->session).connection(), &Probe::connection(f->session));
    EXPECT_EQ(f->cxPageControl1->currentIndex(), 0) << "logging switches no tab";

    // Loads first, so that the disconnect is seen closing an active grid and query.
    f.load();
    ASSERT_TRUE(f->session.grid().active()) << f.lastError();
    f->session.activityLog().clock = [] { return activity::LocalTime{2024, 3, 5, 21, 0, 0, 1}; };
    f->Button3->click();
    EXPECT_FALSE(f->session.connected());
    // The disconnect line names only the database, not host and port.
    EXPECT_EQ(f->session.activityLog().entries().back(), "2024-03-05 21:00:00.001 -- Disconnected From : win_test");
    EXPECT_EQ(f->cxLabel1->text(), "Disconnected");
    // "Disconnected" on red differs from the initial "Not Connected", which a refused connect
    // leaves in place.
    EXPECT_EQ(background(f->cxLabel1), QColor(255, 0, 0));
    EXPECT_EQ(f->Button3->text(), "Connect");
    EXPECT_FALSE(Probe::ZQuery1(f->session).active());
    EXPECT_FALSE(f->session.grid().active());
    EXPECT_EQ(f->v_query->model()->rowCount(), 0) << "the grid empties";
    EXPECT_TRUE(f.boxes.empty());
}

// Every way a connect is refused: the connection's own checks, the client
// library's and the server's. (The library's reasons in full: PqLoader.)
TEST_F(Window, RefusedConnectsShowTheErrorAndChangeNothing)
{
    // Read once, because several expected messages embed the test server's port.
    const int port = testServer().port;
    const struct {
        const char* what;
        std::function<void(TForm1&)> setup;
        std::string message;
    } cases[] = {
        {"protocol case", [](TForm1& w) { w.ComboBox1->setCurrentText("PostgreSQL"); },
         "Requested database driver was not found."},
        {"listed but unsupported", [](TForm1& w) { w.ComboBox1->setCurrentText("postgresql-7.3"); },
         "Requested database driver was not found."},
        {"accepted name of another family", [](TForm1& w) { w.ComboBox1->setCurrentText("mysql"); },
         "Requested database driver was not found."},
        {"empty protocol", [](TForm1& w) { w.ComboBox1->setCurrentText(""); },
         "Requested database driver was not found."},
        {"missing library", [](TForm1& w) { Probe::connection(w.session).libraryNames = {"libpq-none.so.1", "libpq-none.so"}; },
         "None of the dynamic libraries can be found: libpq-none.so.1, libpq-none.so."},
        {"wrong password", [](TForm1& w) { w.edit7->setText("wrong"); },
         "SQL Error: connection to server at \"127.0.0.1\", port " + std::to_string(port)
             + " failed: FATAL:  password authentication failed for user \"postgres\""},  // '"' sorts below the full stop
        {"missing database", [](TForm1& w) { w.edit2->setText("no_such_db"); },
         "SQL Error: connection to server at \"127.0.0.1\", port " + std::to_string(port)
             + " failed: FATAL:  database \"no_such_db\" does not exist."},
        {"nothing listening", [](TForm1& w) { w.edit8->setText("1"); },
         "SQL Error: connection to server at \"127.0.0.1\", port 1 failed: Connection refused"
#ifdef _WIN32
         " (0x0000274D/10061)"  // libpq for Windows adds the socket error's code
#endif
         "\n\tIs the server running on that host and accepting TCP/IP connections?."},
    };
    // Each case gets a fresh window, so a setup such as the missing library never leaks into the
    // next case.
    for (const auto& c : cases) {
        FormUnderTest w("win_test");
        c.setup(*w);
        w->Button3->click();
        ASSERT_EQ(w.boxes.size(), 1u) << c.what;
        EXPECT_EQ(w.boxes[0].text, c.message) << c.what;
        // The title is derived from the running executable's path, not fixed text.
        EXPECT_EQ(w.boxes[0].title, activity::applicationTitle(QCoreApplication::applicationFilePath().toStdString()));
        EXPECT_FALSE(w->session.connected()) << c.what;
        EXPECT_EQ(w->cxLabel1->text(), "Not Connected") << c.what;
        EXPECT_EQ(w->Button3->text(), "Connect") << c.what;
        EXPECT_TRUE(w->session.activityLog().entries().empty()) << c.what;
        // A refused connect must not leave ZQuery1 attached to the half-made connection.
        EXPECT_EQ(Probe::ZQuery1(w->session).connection(), nullptr) << c.what;
        // and a correct connect afterwards logs exactly one line
        c.setup(*w);
        w->ComboBox1->setCurrentText("postgresql");
        Probe::connection(w->session).libraryNames = db::defaultPqLibraryNames();
        w->edit2->setText("win_test");
        w->edit7->setText("pinecrest");
        w->edit8->setText(QString::number(port));
        w->Button3->click();
        // Exactly one line, so the refused attempt left no entry behind it.
        EXPECT_EQ(w.logged(), std::vector<std::string>{connectedTo("win_test")}) << c.what;
    }
}

// Each text is refused before any connect: "abc" has no digits, "99999999999" is past 65535, "0"
// is below 1, and "5435x" has trailing characters. The message quotes the text exactly as typed.
TEST_F(Window, APortTextThatIsNoPortIsRefusedAndAnEmptyOneMeansTheDefault)
{
    // Nothing may connect to a port the user did not give: another server may listen there.
    for (const char* text : {"abc", "99999999999", "0", "5435x"}) {
        // Cleared so that, if no box appears, lastError() reports "<no error box>" instead of the
        // previous attempt's message.
        f.boxes.clear();
        f->edit8->setText(text);
        f->Button3->click();
        EXPECT_EQ(f.lastError(), std::string("Port \"") + text
                                     + "\" is not a port number: give a whole number from 1 to 65535.");
        EXPECT_FALSE(f->session.connected()) << text;
        EXPECT_TRUE(f.logged().empty()) << text;
    }
    f->edit8->setText("");
    f->Button3->click();
    // An empty text is stored as port 0, which is taken as the default and not refused.
    EXPECT_EQ(f->session.place().port, 0);
    // 5432 is not the test cluster's port, so the refusal names it.
    EXPECT_NE(f.lastError().find("port 5432 failed"), std::string::npos) << f.lastError();
    f.boxes.clear();
    // Spaces around the number are accepted, so the text is trimmed before it is parsed.
    f->edit8->setText(QString(" %1 ").arg(testServer().port));
    f->Button3->click();
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_TRUE(f->session.connected());
}

// While connected, editing the config fields changes nothing: the next statement still runs on
// win_test.
TEST_F(Window, EditsToTheConfigBoxWaitForTheNextConnect)
{
    f->Button3->click();
    f->edit2->setText("postgres");
    Probe::DoSqlQuery(f->session, &Probe::ZQuery3(f->session), "select 1");  // connected: the link stays where it is
    EXPECT_EQ(f.logged().back(), "win_test : select 1");
    // Exactly two entries, so the edit caused no reconnect and no extra log line.
    EXPECT_EQ(f.logged(), (std::vector<std::string>{connectedTo("win_test"), "win_test : select 1"}));
}

// Exit drops the connection without running the disconnect handlers, so no "Disconnected From"
// entry is logged and the label still says "Connected".
TEST_F(Window, ExitWhileConnectedWritesNothingAndEndsTheLoop)
{
    f->Button3->click();
    const auto before = f->session.activityLog().entries();
    f->BitBtn1->click();
    EXPECT_TRUE(f->exitRequested());
    EXPECT_FALSE(f->session.connected());
    EXPECT_EQ(f->session.activityLog().entries(), before);
    EXPECT_EQ(f->cxLabel1->text(), "Connected");
}

// close() is accepted and takes the same path as Exit. The button keeps "Disconnect" because no
// handler updates it.
TEST_F(Window, ACloseRequestTakesTheExitWay)
{
    f->Button3->click();
    const auto before = f->session.activityLog().entries();
    EXPECT_TRUE(f->close());
    EXPECT_TRUE(f->exitRequested());
    EXPECT_FALSE(f->session.connected());
    EXPECT_EQ(f->session.activityLog().entries(), before);
    EXPECT_EQ(f->Button3->text(), "Disconnect");
}

// The window is held in a unique_ptr so that reset() destroys it while it is still connected.
TEST_F(Window, DestroyingTheWindowWhileConnectedRunsNoHandler)
{
    auto w = std::make_unique<FormUnderTest>("win_test");
    (*w)->Button3->click();
    ASSERT_TRUE((*w)->session.connected());
    // The after-disconnect handler would log "Disconnected From" into a memo being destroyed.
    int logged = 0;
    (*w)->session.activityLog().clock = [&logged] {
        // Any log entry would call the clock, so a zero count proves no handler logged during
        // destruction.
        ++logged;
        return activity::LocalTime{2024, 1, 1, 0, 0, 0, 0};
    };
    w.reset();
    EXPECT_EQ(logged, 0);
}

// Worked cases for the start geometry. With 32 added below the window, full HD fits (163+644+32 =
// 839 ≤ 1040) and stays put. The 1366x768 screen pushes it left to 1366-1297 = 69 and up to
// 768-644-32 = 92. At 800x600 it is clamped to 800 by 600-32 = 568. The left screen keeps y 163
// and puts the right edge at 0.
TEST(StartGeometry, KeepsItsPlaceWhereItFitsAndStaysOnSmallOrScaledScreens)
{
    const QRect wanted(82, 163, 1297, 644);
    const struct {
        const char* screen;
        QRect available;
        QRect expected;
    } cases[] = {
        {"full HD", QRect(0, 0, 1920, 1040), wanted},
        {"1920x1080 at 150 %", QRect(0, 0, 1280, 690), QRect(0, 14, 1280, 644)},
        {"1366x768, panel on top", QRect(0, 32, 1366, 736), QRect(69, 92, 1297, 644)},
        {"800x600", QRect(0, 0, 800, 600), QRect(0, 0, 800, 568)},
        {"second screen on the left", QRect(-1920, 0, 1920, 1080), QRect(-1297, 163, 1297, 644)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::startGeometry(wanted, c.available, 32), c.expected) << c.screen;
}
