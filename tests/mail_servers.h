#pragma once
// The SMTP servers of the mail-server check's tests: certificates made by
// openssl in a temporary folder, and one python3 process (aiosmtpd) serving
// every server asked for on loopback, recording each command it receives.
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class MailServers {
public:
    // `servers`: JSON objects as tests/smtp_servers.py reads them.
    explicit MailServers(const std::vector<std::string>& servers);
    ~MailServers();
    int port(const std::string& name) const { return ports_.at(name); }
    std::string caFile() const;
    // "<connection> <command>" lines the server received, in order.
    std::vector<std::string> commands(const std::string& name) const;
    // "<server> <connection> <command>" lines of every server, in the order they happened.
    std::vector<std::string> record() const;
    // The messages a server received, as received (after DATA), in order.
    std::vector<std::string> messages(const std::string& name) const;
    // The most sessions a server had at once: from a connection to its QUIT
    // (or its close, when there was no QUIT).
    int peakOpen(const std::string& name) const;
    // How many connections a server has had.
    long connects(const std::string& name) const;
    // A loopback port nothing listens on.
    static int closedPort();

private:
    QTemporaryDir dir_;
    QProcess process_;
    std::map<std::string, int> ports_;
};

}  // namespace testing_support
