#pragma once
// What the benchmarks share: a shell command's output, a throwaway
// PostgreSQL cluster, and S loopback SMTP servers (tests/smtp_servers.py) that answer every command after a delay,
// half plain and half with STARTTLS required and AUTH (any user, password "bench-pw").
#include "db/connection.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A "VmRSS:" or "VmHWM:" line of a process's status, in kB; 0 when missing.
inline long statusKb(const char* field, const std::string& file = "/proc/self/status")
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

inline std::string sh(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (!p || pclose(p) != 0)
        throw std::runtime_error("failed: " + cmd + "\n" + out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A throwaway cluster on a free loopback port with an empty database "bench";
// it is stopped and removed however the benchmark ends.
struct Cluster {
    explicit Cluster(const std::string& root) : script("bash " + root + "/scripts/pgcluster.sh")
    {
        dir = sh("mktemp -d /tmp/smtpbench.XXXXXX");
        sh("chmod 755 " + dir);
        port = std::stoi(sh(script + " freeport"));
        sh(script + " start " + dir + " " + std::to_string(port) + " pinecrest");
        try {
            sh(script + " createdb " + dir + " " + std::to_string(port) + " bench");
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Cluster() { stop(); }
    void stop()
    {
        if (dir.empty())
            return;
        try {
            sh(script + " stop " + dir);
            sh("rm -rf " + dir);
            dir.clear();
        } catch (const std::exception& e) {
            std::cerr << "bench: " << e.what() << "\n";
        }
    }
    // Runs SQL in "bench" as the cluster's superuser.
    void exec(const std::string& sql) const
    {
        db::Connection c("admin");
        c.hostName = "127.0.0.1";
        c.port = port;
        c.database = "bench";
        c.user = "postgres";
        c.password = "pinecrest";
        c.connect();
        c.exec(sql);
    }
    const std::string script;
    std::string dir;
    int port = 0;
};

struct Servers {
    QTemporaryDir dir;
    QProcess process;
    std::vector<int> ports;
    // S servers that answer every round trip after a delay, half plain and
    // half with STARTTLS required and AUTH (any user, password "bench-pw"),
    // all pipelining.
    static std::vector<std::string> delayed(int count, int delayMs)
    {
        std::vector<std::string> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back("{\"name\": \"s" + std::to_string(i) + "\", \"delay_ms\": " + std::to_string(delayMs)
                              + ", \"pipelining\": true"
                              + (i % 2 ? ", \"mode\": \"starttls\", \"require\": true, \"auth\": \"*:bench-pw\"" : "")
                              + "}");
        return entries;
    }
    Servers(const std::string& root, int count, int delayMs) : Servers(root, delayed(count, delayMs)) {}
    // `entries`: JSON objects as tests/smtp_servers.py reads them, in order.
    Servers(const std::string& root, const std::vector<std::string>& entries)
    {
        QProcess certs;
        certs.start("bash", {QString::fromStdString(root + "/tests/make_test_certs.sh"), dir.path()});
        certs.waitForFinished(30000);
        std::string config = "{\"certs\": \"" + dir.path().toStdString() + "\", \"record\": \""
                             + dir.path().toStdString() + "/record.txt\", \"servers\": [";
        for (std::size_t i = 0; i < entries.size(); ++i)
            config += (i ? ", " : "") + entries[i];
        config += "]}";
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("/usr/bin/python3", {QString::fromStdString(root + "/tests/smtp_servers.py"), "--config",
                                           QString::fromStdString(config), "--lifetime", "3600"});
        std::string out;
        while (out.find("ready\n") == std::string::npos && process.waitForReadyRead(30000))
            out += process.readAllStandardOutput().toStdString();
        std::istringstream lines(out);
        std::string name;
        int port;
        while (lines >> name && name != "ready" && lines >> port)
            ports.push_back(port);
        if (ports.size() != entries.size())
            throw std::runtime_error("the SMTP servers did not start: " + out);
    }
    ~Servers()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    std::string caFile() const { return dir.path().toStdString() + "/ca.crt"; }
    // "<server> <connection> <command>" lines of every server, in order.
    std::vector<std::string> record() const
    {
        std::vector<std::string> out;
        std::ifstream in(dir.path().toStdString() + "/record.txt");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

// The most sessions a server had at once, from its record's lines (from
// `from` on): a session from its connection to its QUIT, or its close.
inline int peakSessions(const std::vector<std::string>& record, const std::string& server, std::size_t from = 0)
{
    std::vector<std::string> open;
    std::size_t peak = 0;
    for (std::size_t i = from; i < record.size(); ++i) {
        const std::string& line = record[i];
        if (line.rfind(server + " ", 0) != 0)
            continue;
        const std::string connection = line.substr(server.size() + 1, line.find(' ', server.size() + 1) - server.size() - 1);
        const auto ends = [&](const char* tail) {
            const std::string t(tail);
            return line.size() >= t.size() && line.compare(line.size() - t.size(), t.size(), t) == 0;
        };
        if (ends(" (connect)"))
            open.push_back(connection);
        else if (ends(" QUIT") || ends(" (close)"))
            open.erase(std::remove(open.begin(), open.end(), connection), open.end());
        peak = std::max(peak, open.size());
    }
    return int(peak);
}

}  // namespace bench
