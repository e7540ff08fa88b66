// POSIX only (processes, wait4, /proc): built on UNIX alone.
// smtp-settings-check against the window's check of the same companies: N
// companies in a throwaway cluster's toggle store over S loopback SMTP
// servers (tests/smtp_servers.py) that answer every command after a delay,
// half plain and half with STARTTLS required and AUTH. The window loads them,
// ticks all and checks; the command line reads them read-only and checks, in
// a process of its own whose peak resident memory /proc reports.
//
//   smtp_cli_bench [--companies 1000] [--servers 20] [--delay-ms 200] [--runs 3] [--distinct-from]
//
// --distinct-from gives every company a From address of its own: each tries
// its own envelope in its server's session, instead of one for all.
#include "app/tform1.h"
#include "db/connection.h"
#include "bench/bench_support.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using bench::Cluster;
using bench::sh;
using bench::Servers;

const std::string kRoot = SMTPBENCH_ROOT;



// The toggles of N companies, company e on server (e - 1) % S.
void seed(const Cluster& cluster, int companies, const std::vector<int>& ports, bool distinctFrom)
{
    std::string toggles, names;
    for (int e = 1; e <= companies; ++e) {
        const int s = (e - 1) % int(ports.size());
        const bool tls = s % 2;
        const std::pair<const char*, std::string> values[] = {
            {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", std::to_string(ports[std::size_t(s)])},
            {"SMTP_USESSL", tls ? "-1" : "0"}, {"SMTP_SSLTYPE", "1"}, {"SMTP_TLSType", tls ? "2" : "0"},
            {"SMTP_SMTPAUTH", tls ? "-1" : "0"}, {"SMTP_USERNAME", tls ? "bench" + std::to_string(s) : ""},
            {"SMTP_PASSWORD", tls ? "bench-pw" : ""}, {"SMTP_FROM", distinctFrom ? "invoices" + std::to_string(e) + "@example.com" : "invoices@example.com"},
            {"SMTP_SUBJECT", "Invoice"}, {"SMTP_BODY", "Please find attached."}};
        for (const auto& [id, v] : values)
            toggles += std::string(toggles.empty() ? "" : ", ") + "(" + std::to_string(e) + ", '" + id + "', '" + v
                       + "')";
        names += std::string(names.empty() ? "" : ", ") + "(" + std::to_string(e) + ", 'Company "
                 + std::to_string(e) + "')";
    }
    cluster.exec("insert into lysglb.toggles (entity, toggleid, togglevalue) values " + toggles
                 + "; insert into lysglb.mpy (fdid, description) values " + names);
}

// The window's check of every loaded company, ticked: seconds and failed rows.
std::pair<double, int> windowCheck(TForm1& form, const std::string& ca)
{
    double seconds = 0;
    int failed = 0;
    form.mailCheckCaFile = ca;
    form.runMailCheck = [&](app::CheckDialog& d) {
        QElapsedTimer clock;
        clock.start();
        d.start();
        d.show();
        if (!QTest::qWaitFor([&] { return d.finished(); }, 600000))
            std::cerr << "the window's check did not end within 10 minutes\n";
        seconds = clock.nsecsElapsed() / 1e9;
        for (const auto& r : d.rows())
            failed += r.ok() ? 0 : 1;
    };
    form.CheckMailServers1->trigger();
    return {seconds, failed};
}

struct CliRun {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// The command line in a process of its own, its output to /dev/null.
CliRun cliCheck(const Cluster& cluster, const std::string& ca)
{
    const std::string port = std::to_string(cluster.port);
    std::vector<std::string> args{SMTPBENCH_CHECK_PROGRAM, "-h", "127.0.0.1", "-p", port, "-d", "bench", "-U",
                                  "postgres", "--ca-file", ca};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"PGPASSWORD=pinecrest"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PGPASSWORD=", 0) != 0 && std::string(*e).rfind("DISPLAY=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&files);
    // The kernel's ru_maxrss of a spawned child counts the spawning process's
    // memory (shared until exec): the child's own peak is read from /proc
    // (VmHWM only grows) until it ends.
    CliRun r;
    int status = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    while (waitpid(pid, &status, WNOHANG) == 0) {
        r.maxRssKb = std::max(r.maxRssKb, bench::statusKb("VmHWM:", statusFile));
        usleep(2000);
    }
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int companies = 1000, serverCount = 20, delayMs = 200, runs = 3;
    bool distinctFrom = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--companies")
            companies = next();
        else if (a == "--servers")
            serverCount = next();
        else if (a == "--delay-ms")
            delayMs = next();
        else if (a == "--runs")
            runs = next();
        else if (a == "--distinct-from")
            distinctFrom = true;
        else {
            std::cerr << "usage: smtp_cli_bench [--companies 1000] [--servers 20] [--delay-ms 200] [--runs 3] "
                         "[--distinct-from]\n";
            return 2;
        }
    }
    try {
        Cluster cluster(kRoot);
        QApplication app(argc, argv);
        QTemporaryDir settingsDir;  // the window remembers where it connected: not in the user's settings
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        cluster.exec(sh("cat " + kRoot + "/sample/schema.sql"));
        Servers servers(kRoot, serverCount, delayMs);
        seed(cluster, companies, servers.ports, distinctFrom);

        TForm1 form;
        form.showMessage = [](const QString&, const QString& text, bool) {
            throw std::runtime_error("unexpected box: " + text.toStdString());
        };
        form.edit1->setText("127.0.0.1");
        form.edit2->setText("bench");
        form.edit8->setText(QString::number(cluster.port));
        form.show();
        form.cxButton1->click();  // Get SMTP Settings
        form.CheckAll1->trigger();
        if (form.session.grid().recordCount() != companies)
            throw std::runtime_error("the window loaded " + std::to_string(form.session.grid().recordCount()) + " companies");

        std::vector<double> windowTimes, cliTimes;
        long peakKb = 0;
        int windowFailed = 0, cliStatus = 0;
        for (int run = 0; run < runs; ++run) {
            const auto [w, failed] = windowCheck(form, servers.caFile());
            windowTimes.push_back(w);
            windowFailed = failed;
            const CliRun c = cliCheck(cluster, servers.caFile());
            cliTimes.push_back(c.seconds);
            peakKb = std::max(peakKb, c.maxRssKb);
            cliStatus = c.status;
        }
        const double w = median(windowTimes), c = median(cliTimes);
        std::printf("smtp-settings-check against the window's check: %d companies over %d servers (%d plain, %d "
                    "STARTTLS with AUTH), every reply after %d ms, median of %d\n",
                    companies, serverCount, (serverCount + 1) / 2, serverCount / 2, delayMs, runs);
        std::printf("  window's check (ticked rows, its dialog)    %7.3f s  (rows failed: %d)\n", w, windowFailed);
        std::printf("  smtp-settings-check, start to exit           %7.3f s  (%.2fx; exit status %d)\n", c, c / w,
                    cliStatus);
        std::printf("  smtp-settings-check's peak resident memory   %7.1f MiB (%ld kB)\n", peakKb / 1024.0, peakKb);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench: " << e.what() << "\n";
        return 1;
    }
}
