#include "mail_servers.h"

#include "loopback_pair.h"
#include "test_server.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testing_support {

MailServers::MailServers(const std::vector<std::string>& servers)
{
    const std::string dir = dir_.path().toStdString();
    QProcess certs;
    certs.start("bash", {SMTPTEST_SOURCE_DIR "/tests/make_test_certs.sh", dir_.path()});
    if (!certs.waitForFinished(30000) || certs.exitCode() != 0)
        throw std::runtime_error("make_test_certs.sh failed: " + certs.readAllStandardError().toStdString());
    std::string config = "{\"certs\": \"" + dir + "\", \"record\": \"" + dir + "/record.txt\", \"servers\": [";
    for (std::size_t i = 0; i < servers.size(); ++i)
        config += (i ? ", " : "") + servers[i];
    config += "]}";
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/python3", {SMTPTEST_SOURCE_DIR "/tests/smtp_servers.py", "--config",
                                        QString::fromStdString(config), "--lifetime", "600"});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("cannot start tests/smtp_servers.py");
    std::string out;
    while (out.find("ready\n") == std::string::npos) {
        if (!process_.waitForReadyRead(20000))
            throw std::runtime_error("tests/smtp_servers.py did not start its servers: " + out);
        out += process_.readAllStandardOutput().toStdString();
    }
    std::istringstream lines(out);
    std::string name;
    int port = 0;
    while (lines >> name && name != "ready" && lines >> port)
        ports_[name] = port;
}

MailServers::~MailServers()
{
    // The servers end when their input closes.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

std::string MailServers::caFile() const
{
    return dir_.path().toStdString() + "/ca.crt";
}

std::vector<std::string> MailServers::record() const
{
    std::vector<std::string> out;
    std::istringstream in(readFile(dir_.path().toStdString() + "/record.txt"));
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
            out.push_back(readFile(line.substr(at + 10, line.size() - at - 11)));
    return out;
}

int MailServers::peakOpen(const std::string& name) const
{
    std::set<std::string> open;
    std::size_t peak = 0;
    for (const std::string& line : commands(name)) {
        const std::string connection = line.substr(0, line.find(' '));
        if (line.ends_with(" (connect)"))
            open.insert(connection);
        else if (line.ends_with(" QUIT") || line.ends_with(" (close)"))
            open.erase(connection);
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

}  // namespace testing_support
