/*
 * Gives tests two host commands: restarting the test cluster, and running a psql script on one of
 * its databases. It is built one of two ways depending on the platform. On Windows each command is
 * one request over a fresh loopback connection to the native helper, found through
 * nativeHelperPort. The helper's first line is a status, and for psql everything after it, up to
 * the helper's close, is the output. Elsewhere both commands run pgcluster.sh through bash in a
 * QProcess, with the test server's directory and port picking the cluster and every wait bounded
 * at 180 s.
 */
#include "host_commands.h"

#include "loopback_pair.h"
#include "mail_servers.h"
#include "test_server.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fstream>
#include <stdexcept>

namespace testing_support {

// The env file's value is read as an address, and the text after its last colon is the port, so a
// value ending in ":5050" gives 5050. A value with no colon is parsed whole, and std::stoi throws
// on text that is not a number. An empty value, or a build without the env-file macro, ends in the
// throw below.
int nativeHelperPort()
{
#ifdef SMTPTEST_HELPER_ENVFILE
    const std::string address = envFileValue(SMTPTEST_HELPER_ENVFILE, "NATIVE_HELPER");
    if (!address.empty())
        return std::stoi(address.substr(address.rfind(':') + 1));
#endif
    throw std::runtime_error("no native helper: run under ctest (fixture native)");
}

#ifdef _WIN32

namespace {

// The helper's first line; its "error ..." thrown.
std::string firstLine(LoopbackClient& link)
{
    const std::string line = link.readLine(180000);
    // Waits up to 180 s for the line. A line that starts with "error " becomes an exception
    // carrying what follows those six characters.
    if (line.rfind("error ", 0) == 0)
        throw std::runtime_error("the native helper: " + line.substr(6));
    return line;
}

}  // namespace

void restartTestCluster()
{
    LoopbackClient link(nativeHelperPort());
    link.send("restart\n");
    if (const std::string answer = firstLine(link); answer != "ok")
        throw std::runtime_error("the native helper answered " + answer);
}

PsqlRun runPsqlScript(const std::string& database, const std::string& encoding, const std::string& script)
{
    LoopbackClient link(nativeHelperPort());
    // The request line carries the script's byte count, so the helper can tell where the script
    // ends. finishSending then closes the sending side, so the helper sees the end of the request.
    link.send("psql " + database + " " + encoding + " " + std::to_string(script.size()) + "\n" + script);
    link.finishSending();
    const std::string status = firstLine(link);
    if (status.rfind("exit ", 0) != 0)
        throw std::runtime_error("the native helper answered " + status);
    // Only a status line of the form "exit N" is accepted. N becomes the status, and everything
    // read until the helper closes becomes the output.
    return {std::stoi(status.substr(5)), link.readToEnd(180000)};
}

#else

namespace {

const QString kCluster = SMTPTEST_SOURCE_DIR "/scripts/pgcluster.sh";

// Runs pgcluster.sh with `args`; its output and its exit status (-1: it did not end).
PsqlRun cluster(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", QStringList{kCluster} + args);
    const bool ended = p.waitForFinished(180000);
    // A run that timed out or crashed reports -1 instead of an exit code, so callers compare the
    // status with 0.
    return {ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll().toStdString()};
}

}  // namespace

void restartTestCluster()
{
    const QString dir = QString::fromStdString(testServer().dir), port = QString::number(testServer().port);
    if (const PsqlRun stop = cluster({"stop", dir}); stop.status != 0)
        throw std::runtime_error("pgcluster.sh stop failed: " + stop.output);
    QProcessEnvironment fast = QProcessEnvironment::systemEnvironment();
    fast.insert("PGCLUSTER_FAST", "1");
    // PGCLUSTER_FAST is set only for the start, not the stop. Either failure throws with the
    // script's merged output.
    if (const PsqlRun start = cluster({"start", dir, port, "pinecrest"}, fast); start.status != 0)
        throw std::runtime_error("pgcluster.sh start failed: " + start.output);
}

PsqlRun runPsqlScript(const std::string& database, const std::string& encoding, const std::string& script)
{
    // QTemporaryDir removes the folder and the script file when folder leaves scope, which happens
    // only after the psql run has returned.
    QTemporaryDir folder;
    const std::string file = folder.path().toStdString() + "/script.sql";
    // The temporary ofstream is flushed and closed at the end of this statement, before psql reads
    // the file. Binary mode writes the script's bytes unchanged.
    std::ofstream(file, std::ios::binary) << script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGCLIENTENCODING", QString::fromStdString(encoding));
    // -q quiets psql's notices, and ON_ERROR_STOP=1 stops at the first error with a nonzero exit
    // status. PGCLIENTENCODING in env sets the client encoding.
    return cluster({"psql", QString::fromStdString(testServer().dir), QString::number(testServer().port),
                    QString::fromStdString(database), "-q", "-v", "ON_ERROR_STOP=1", "-f", QString::fromStdString(file)},
                   env);
}

#endif

}  // namespace testing_support
