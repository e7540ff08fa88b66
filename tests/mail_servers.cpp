/*
 * Starts the requested SMTP servers on loopback and answers questions about what they received. On
 * Windows under wine, Runner asks the native helper over a loopback link to start them; elsewhere
 * it makes certificates with bash and runs python3 itself. Either way, the Runner constructor
 * fills the folder path and collects the "name port" output lines up to "ready", which the
 * MailServers constructor parses into ports. Every query rereads record.txt, so it sees everything
 * recorded so far. The servers end when MailServers is destroyed.
 */
#include "mail_servers.h"

#include "host_commands.h"
#include "loopback_pair.h"
#include "test_server.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

// The servers as one JSON array on one line (a line break is JSON's white space).
std::string jsonArray(const std::vector<std::string>& servers)
{
    std::string out = "[";
    for (std::size_t i = 0; i < servers.size(); ++i)
        out += (i ? ", " : "") + servers[i];
    out += "]";
    // Keeps the array on one line: the helper reads its request as one "smtp ..." line, so a line
    // break would cut it short.
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
// A native path as a Windows program under wine names it: wine's drive Z: is /.
std::string ownPath(std::string native)
{
    // For example "/tmp/x" becomes "Z:\tmp\x".
    std::replace(native.begin(), native.end(), '/', '\\');
    return "Z:" + native;
}
#else
constexpr char kSeparator = '/';
std::string ownPath(const std::string& native) { return native; }
#endif

}  // namespace

#ifdef _WIN32

class MailServers::Runner {
public:
    Runner(const std::string& servers, std::string& dir, std::string& out) : link_(nativeHelperPort())
    {
        // The helper answers one line at a time, each within 30 seconds: "error ..." aborts, "dir
        // PATH" names the folder, and every other line is passed on as a "name port" line.
        link_.send("smtp " + servers + "\n");
        for (std::string line; (line = link_.readLine(30000)) != "ready";) {
            if (line.rfind("error ", 0) == 0)
                throw std::runtime_error("the native helper: " + line.substr(6));
            if (line.rfind("dir ", 0) == 0)
                dir = ownPath(line.substr(4));
            else
                out += line + "\n";
        }
        // Without a folder, caFile and record would name paths relative to nothing.
        if (dir.empty())
            throw std::runtime_error("the native helper named no folder");
    }
    ~Runner()
    {
        // The helper ends the servers when the connection ends, then closes its end.
        try {
            // Exceptions are swallowed because a throwing destructor would terminate the test
            // program.
            link_.finishSending();
            link_.readToEnd(10000);
        } catch (const std::exception&) {
        }
    }

private:
    LoopbackClient link_;
};

#else

class MailServers::Runner {
public:
    Runner(const std::string& servers, std::string& dir, std::string& out)
    {
        dir = dir_.path().toStdString();
        QProcess certs;
        // The certificates go into the temporary folder first, because the config below sends the
        // servers there for them.
        certs.start("bash", {SMTPTEST_SOURCE_DIR "/tests/make_test_certs.sh", dir_.path()});
        if (!certs.waitForFinished(30000) || certs.exitCode() != 0)
            throw std::runtime_error("make_test_certs.sh failed: " + certs.readAllStandardError().toStdString());
        const std::string config =
            "{\"certs\": \"" + dir + "\", \"record\": \"" + dir + "/record.txt\", \"servers\": " + servers + "}";
        // The servers' stderr goes straight to this program's stderr, so stdout carries only the
        // port lines and "ready".
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {SMTPTEST_SOURCE_DIR "/tests/smtp_servers.py", "--config",
                                            QString::fromStdString(config), "--lifetime", "600"});
        if (!process_.waitForStarted(10000))
            throw std::runtime_error("cannot start tests/smtp_servers.py");
        // Each wait allows 20 seconds for more output; a read may bring part of a line, so the
        // loop looks for "ready" in everything gathered so far.
        while (out.find("ready\n") == std::string::npos) {
            if (!process_.waitForReadyRead(20000))
                throw std::runtime_error("tests/smtp_servers.py did not start its servers: " + out);
            out += process_.readAllStandardOutput().toStdString();
        }
    }
    ~Runner()
    {
        // The servers end when their input closes.
        process_.closeWriteChannel();
        // A server that ignores the closed input is killed after 5 seconds.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

#endif

MailServers::MailServers(const std::vector<std::string>& servers)
{
    std::string out;
    runner_ = std::make_unique<Runner>(jsonArray(servers), dir_, out);
    std::istringstream lines(out);
    std::string name;
    int port = 0;
    // Reads name and port pairs until "ready" or a port that does not parse. For example, "relay
    // 2525\nready\n" gives ports_["relay"] = 2525.
    while (lines >> name && name != "ready" && lines >> port)
        ports_[name] = port;
}

MailServers::~MailServers() = default;

std::string MailServers::caFile() const
{
    return dir_ + kSeparator + std::string("ca.crt");
}

std::vector<std::string> MailServers::record() const
{
    std::vector<std::string> out;
    std::istringstream in(readFile(dir_ + kSeparator + std::string("record.txt")));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> MailServers::commands(const std::string& name) const
{
    std::vector<std::string> out;
    for (const std::string& line : record())
        if (line.rfind(name + " ", 0) == 0)
            out.push_back(line.substr(name.size() + 1));
    return out;
}

std::vector<std::string> MailServers::messages(const std::string& name) const
{
    std::vector<std::string> out;
    for (const std::string& line : commands(name))
        if (const auto at = line.find(" (message "); at != std::string::npos)
            out.push_back(readFile(ownPath(line.substr(at + 10, line.size() - at - 11))));
    return out;
}

int MailServers::peakOpen(const std::string& name) const
{
    std::set<std::string> open;
    std::size_t peak = 0;
    for (const std::string& line : commands(name)) {
        // The connection is the first word of the line; erasing a connection that was never opened
        // changes nothing.
        const std::string connection = line.substr(0, line.find(' '));
        if (line.ends_with(" (connect)"))
            open.insert(connection);
        else if (line.ends_with(" QUIT") || line.ends_with(" (close)"))
            open.erase(connection);
        // The peak is taken after every line, so a connection counts from its "(connect)" line
        // until its QUIT or close.
        peak = std::max(peak, open.size());
    }
    return int(peak);
}

long MailServers::connects(const std::string& name) const
{
    const auto all = commands(name);
    return std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.ends_with(" (connect)"); });
}

int MailServers::closedPort()
{
    return closedLoopbackPort();
}

const char* currentTls()
{
#ifdef _WIN32
    // Only wine's ntdll exports wine_get_version, so finding it means the program runs under wine.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return "TLS 1.2";
#endif
    return "TLS 1.3";
}

std::string shownName(std::string oneLine)
{
#ifdef _WIN32
    // For example "CN = x, O = y" becomes "CN=x, O=y".
    for (std::size_t at = 0; (at = oneLine.find(" = ", at)) != std::string::npos;)
        oneLine.replace(at, 3, "=");
#endif
    return oneLine;
}

std::string envFileValue(const std::string& envFile, const std::string& key)
{
    std::ifstream in(envFile);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

std::string dnsServer(const std::string& envFile)
{
    const std::string server = envFileValue(envFile, "DNS_SERVER");
    if (!server.empty())
        return server;
    // Records a non-fatal failure, then returns an address so the test can still go on.
    ADD_FAILURE() << "no DNS server: run under ctest (fixture dns)";
    return "127.0.0.1:9";
}

}  // namespace testing_support
