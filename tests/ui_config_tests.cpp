// The Config box: where the window connects, what it remembers of it, and
// that a connect on demand goes where the window shows. (After a load, a
// connect on demand goes back to the load's database:
// LostLink.EveryActionFailsOnceThenConnectsAgainWhereTheLoadWas.)
#include "ui_support.h"

#include <QFile>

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
        for (int r = 0; r < w.session.grid().recordCount(); ++r)
            out.push_back(w.session.grid().text(r, 0));
        return out;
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
        EXPECT_EQ(f->session.place().database, "cfg_other") << c.what;
        EXPECT_EQ(entities(*f), std::vector<std::string>{"777"}) << c.what;
        EXPECT_EQ(f.logged()[c.connectFirst ? 2 : 0], connectedTo("cfg_other")) << c.what;
        EXPECT_EQ(f->cxLabel1->toolTip().toStdString(), "Connected to " + placeOf("cfg_other") + " as postgres")
            << c.what;
        // The working table is where the grid's rows came from.
        EXPECT_EQ(adminQueryOne("cfg_other", "select count(*) from smtp_stuff"), "1") << c.what;
        EXPECT_EQ(adminQueryOne("cfg_shown", "select count(*) from pg_class where relname = 'smtp_stuff'"), "0")
            << c.what;
    }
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
        ASSERT_FALSE(f->session.connected());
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
    EXPECT_EQ(next.session.place().host, "127.0.0.1");
    EXPECT_EQ(next.session.place().database, "cfg_shown");
    EXPECT_EQ(next.session.place().port, testServer().port);
    EXPECT_EQ(Probe::connection(next.session).password, "");
    const QSettings kept(app::settingsFormat(), QSettings::UserScope, "Marrowdene", "SMTP Settings");
    EXPECT_FALSE(kept.allKeys().isEmpty());
    for (const QString& key : kept.allKeys())
        EXPECT_FALSE(kept.value(key).toString().contains("pinecrest")) << key.toStdString();
#ifdef Q_OS_WIN
    // In the registry, where a Windows administrator looks for it (and policies can set it).
    const QSettings registry("HKEY_CURRENT_USER\\Software\\Marrowdene\\SMTP Settings", QSettings::NativeFormat);
    EXPECT_EQ(registry.value("Config/host").toString(), "127.0.0.1");
    EXPECT_EQ(registry.value("Config/database").toString(), "cfg_shown");
#else
    const QString file = kept.fileName();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_FALSE(f.readAll().contains("pinecrest"));
#endif
}

TEST_F(ConfigBox, AnEmptyPasswordLetsLibpqFindIt)
{
    FormUnderTest f("cfg_shown");
    f->edit7->clear();
    qputenv("PGPASSWORD", "pinecrest");
    f->Button3->click();
    qunsetenv("PGPASSWORD");
    EXPECT_TRUE(f.boxes.empty()) << f.lastError();
    EXPECT_TRUE(f->session.connected());
}

}  // namespace
