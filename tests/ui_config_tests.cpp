// The Config box: where the window connects, what it remembers of it, and
// that a connect on demand goes where the window shows.
#include "ui_support.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class ConfigBox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        makeDatabase("cfg_shown", true);
        makeDatabase("cfg_other", false);
        // The other database has one company of its own.
        adminExec("cfg_other", "insert into lysglb.toggles (entity, toggleid, togglevalue) values (777, 'SMTP_HOST', 'other.example')");
    }
    void SetUp() override { forgetRememberedPlace(); }
    void TearDown() override { forgetRememberedPlace(); }

    static std::vector<std::string> entities(TForm1& w)
    {
        std::vector<std::string> out;
        for (int r = 0; r < w.session.ZQuery2.recordCount(); ++r)
            out.push_back(w.session.ZQuery2.text(r, 0));
        return out;
    }
    static std::string place(const std::string& database)
    {
        return database + " (host 127.0.0.1, port " + std::to_string(testServer().port) + ")";
    }
};

TEST_F(ConfigBox, BeforeAnyLoadAnActionConnectsWhereTheBoxShows)
{
    const struct {
        const char* what;
        bool connectFirst;  // Connect, then Disconnect, before the box is changed
    } cases[] = {{"never connected", false}, {"connected and disconnected", true}};
    for (const auto& c : cases) {
        FormUnderTest f("cfg_shown");
        if (c.connectFirst) {
            f->Button3->click();
            f->Button3->click();
        }
        f->edit2->setText("cfg_other");  // typed, Connect not pressed
        f.load();
        ASSERT_TRUE(f.boxes.empty()) << c.what << ": " << f.lastError();
        EXPECT_EQ(f->session.ZConnection1.database, "cfg_other") << c.what;
        EXPECT_EQ(entities(*f), std::vector<std::string>{"777"}) << c.what;
        EXPECT_EQ(f.logged()[c.connectFirst ? 2 : 0], connectedTo("cfg_other")) << c.what;
        EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Connected to " + place("cfg_other") + " as postgres")
            << c.what;
        // The working table is where the grid's rows came from.
        EXPECT_EQ(adminQueryOne("cfg_other", "select count(*) from smtp_stuff"), "1") << c.what;
        EXPECT_EQ(adminQueryOne("cfg_shown", "select count(*) from pg_class where relname = 'smtp_stuff'"), "0")
            << c.what;
    }
}

TEST_F(ConfigBox, AfterALoadALostLinkReconnectsToTheLoadsDatabaseAndSaysWhich)
{
    FormUnderTest f("cfg_shown");
    f.load();
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    const auto loaded = entities(*f);
    f->edit2->setText("cfg_other");  // shown, not connected to
    f->session.DoSqlQuery(&f->session.ZQuery1, "select pg_backend_pid() as pid");
    adminExec("cfg_shown", "select pg_terminate_backend(" + f->session.ZQuery1.asText("pid") + ")");
    QTest::qWait(50);
    f->CheckAll1->trigger();  // fails once: the link is lost
    EXPECT_FALSE(f->session.ZConnection1.connected());
    EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Disconnected from " + place("cfg_shown"));
    f.boxes.clear();
    f->CheckAll1->trigger();  // connects again, to the database of the rows shown
    ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_EQ(f->session.ZConnection1.database, "cfg_shown");
    EXPECT_EQ(entities(*f), loaded);
    const auto log = f.logged();
    EXPECT_EQ(std::count(log.begin(), log.end(), connectedTo("cfg_shown")), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), connectedTo("cfg_other")), 0);
    // The tooltip tells the place apart from the box's.
    EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Connected to " + place("cfg_shown") + " as postgres");
    EXPECT_EQ(f->edit2->text(), "cfg_other");
    EXPECT_EQ(adminQueryOne("cfg_shown", "select count(*) from smtp_stuff where _update"),
              std::to_string(loaded.size()));
}

TEST_F(ConfigBox, RemembersWhereTheLastConnectWentButNeverThePassword)
{
    {
        TForm1 first;  // a first start: the defaults
        EXPECT_EQ(first.edit1->text(), "localhost");
        EXPECT_EQ(first.edit2->text(), "tq4_marrowdene");
        EXPECT_EQ(first.edit6->text(), "postgres");
        EXPECT_EQ(first.edit7->text(), "pinecrest");
        EXPECT_EQ(first.edit8->text(), "5435");
    }
    {
        FormUnderTest f("cfg_shown");
        f->edit8->setText("1");  // refused: nothing is remembered
        f->Button3->click();
        ASSERT_FALSE(f->session.ZConnection1.connected());
        TForm1 again;
        EXPECT_EQ(again.edit2->text(), "tq4_marrowdene");
        f.boxes.clear();
        f->edit8->setText(QString::number(testServer().port));
        f->Button3->click();
        ASSERT_TRUE(f.boxes.empty()) << f.lastError();
    }
    TForm1 next;
    EXPECT_EQ(next.edit1->text(), "127.0.0.1");
    EXPECT_EQ(next.edit2->text(), "cfg_shown");
    EXPECT_EQ(next.edit6->text(), "postgres");
    EXPECT_EQ(next.edit8->text(), QString::number(testServer().port));
    EXPECT_EQ(next.edit7->text(), "") << "the password is never kept";
    // The connection starts where the box shows.
    EXPECT_EQ(next.session.ZConnection1.hostName, "127.0.0.1");
    EXPECT_EQ(next.session.ZConnection1.database, "cfg_shown");
    EXPECT_EQ(next.session.ZConnection1.port, testServer().port);
    EXPECT_EQ(next.session.ZConnection1.password, "");
    const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, "Marrowdene", "SMTP Settings").fileName();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_FALSE(f.readAll().contains("pinecrest"));
}

TEST_F(ConfigBox, AnEmptyPasswordLetsLibpqFindIt)
{
    FormUnderTest f("cfg_shown");
    f->edit7->clear();
    qputenv("PGPASSWORD", "pinecrest");
    f->Button3->click();
    qunsetenv("PGPASSWORD");
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_TRUE(f->session.ZConnection1.connected());
}

}  // namespace
