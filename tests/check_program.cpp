/*
 * Runs a program as a child process under a controlled environment and returns its exit code,
 * standard output and standard error.
 */
#include "check_program.h"

#include "test_server.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace testing_support {

Ran runCheckProgram(const QString& program, const QStringList& args, const std::map<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Display and PG connection variables are dropped so the child inherits neither the caller's
    // display nor its database; a fixed password goes in, and an env entry with an empty value
    // removes that variable.
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PGHOST", "PGPORT", "PGDATABASE", "PGUSER",
                             "PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
        e.remove(gone);
    e.insert("PGPASSWORD", "pinecrest");
    for (const auto& [k, v] : env)
        v.isEmpty() ? e.remove(k) : e.insert(k, v);
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(program, args);
    // A program that ended before the wait began has ended all the same.
    const bool ended = p.waitForFinished(120000) || p.state() == QProcess::NotRunning;
    EXPECT_TRUE(ended) << p.errorString().toStdString();
    EXPECT_NE(p.error(), QProcess::FailedToStart) << p.errorString().toStdString();
    // A crash or kill gives -1 in place of an exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            fromTextMode(p.readAllStandardOutput().toStdString()),
            fromTextMode(p.readAllStandardError().toStdString())};
}

}  // namespace testing_support
