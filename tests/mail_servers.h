#pragma once
// The SMTP servers of the mail-server check's tests: certificates made by
// openssl in a temporary folder, and one python3 process (aiosmtpd) serving
// every server asked for on loopback, recording each command it receives.
// A Windows test program under wine cannot start bash or python3: it asks
// the native helper (tests/native_helper.py, CTest's fixture native) for them.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class MailServers {
public:
    // `servers`: JSON objects as tests/smtp_servers.py reads them.
    explicit MailServers(const std::vector<std::string>& servers);
    ~MailServers();
    MailServers(const MailServers&) = delete;
    MailServers& operator=(const MailServers&) = delete;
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
    class Runner;  // the servers' process, or the helper's connection to it
    std::unique_ptr<Runner> runner_;
    std::string dir_;  // the servers' folder, as this program names it
    std::map<std::string, int> ports_;
};

// The TLS version the check and a current loopback server agree on:
// TLS 1.3, but TLS 1.2 under wine, whose Schannel (over GnuTLS) stops there.
const char* currentTls();
// A distinguished name as the check shows it, from OpenSSL's one-line form
// ("CN = x"): with Schannel, curl reads the certificate itself and writes "CN=x".
std::string shownName(std::string oneLine);

// A value of a fixture's env file ("KEY=VALUE" lines); "" when it has none.
std::string envFileValue(const std::string& envFile, const std::string& key);
// The tests' DNS server (CTest's fixture dns) as "127.0.0.1:PORT": the
// delivery check asks no other.
std::string dnsServer(const std::string& envFile);

}  // namespace testing_support
