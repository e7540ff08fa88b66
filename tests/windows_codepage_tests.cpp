// Windows: names outside the ANSI code page reach the C runtime and libpq
// whole, because the programs (and these tests) run with UTF-8 as their code
// page (packaging/windows/program.manifest).
#include "db/connection.h"
#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using testing_support::configure;
using testing_support::testServer;

// A user name such as "Ωμέγα Łukasz" puts the password file (and every other
// file of the profile) under a folder that no single-byte code page can name.
TEST(CodePage, LibpqFindsItsPasswordFileInAFolderNamedOutsideTheAnsiCodePage)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QString::fromUtf8("/Ωμέγα Łukasz 東京");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/pgpass.conf";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("127.0.0.1:") + QByteArray::number(testServer().port) + ":*:postgres:pinecrest\n");
    }
    // The C runtime's narrow file functions take the name as libpq gives it.
    const QByteArray narrow = QDir::toNativeSeparators(file).toUtf8();
    std::FILE* opened = std::fopen(narrow.constData(), "r");
    EXPECT_NE(opened, nullptr) << "fopen of a UTF-8 name";
    if (opened)
        std::fclose(opened);

    qputenv("PGPASSFILE", narrow);
    db::Connection c("codepage");
    configure(c, "postgres");
    c.password.clear();   // libpq looks it up in PGPASSFILE
    EXPECT_NO_THROW(c.connect());
    EXPECT_TRUE(c.connected());
    qunsetenv("PGPASSFILE");
}
