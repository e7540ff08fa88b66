// The mail-server check at scale: N ticked companies over S loopback SMTP
// servers (tests/smtp_servers.py) that each answer every round trip after a
// delay, half of them plain and half with STARTTLS required, all offering
// PIPELINING. Prints the slowest single server's check, the whole check, and
// the resident memory of the window before and at the peak of the whole check.
//
//   smtp_mail_bench [--companies 1000] [--servers 20] [--delay-ms 200] [--runs 3] [--distinct]
//
// --distinct gives every company its own user name and From address, so that
// every company is a session of its own (at most 16 at once) instead of one
// per server.
#include "app/tform1.h"
#include "app/check_dialog.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Servers;


mail::Company company(int entity, int server, int port, bool distinct)
{
    mail::Company c;
    c.entity = entity;
    c.description = "Company " + std::to_string(entity);
    c.settings.host = "127.0.0.1";
    c.settings.port = std::to_string(port);
    c.settings.sslType = "1";
    // One sender per server: the companies of a server share one session and one envelope.
    c.values[settings::From] = "invoices@s" + std::to_string(server) + ".example";
    if (server % 2) {
        c.settings.useSsl = true;
        c.settings.tlsType = "2";
        c.settings.smtpAuth = true;
        c.settings.username = "bench" + std::to_string(server);  // a mailbox of each server's own
        c.settings.password = "bench-pw";
    } else {
        c.settings.tlsType = "0";
    }
    if (distinct) {
        c.settings.username = "bench" + std::to_string(entity);  // every company its own mailbox
        c.values[settings::From] = "company" + std::to_string(entity) + "@s" + std::to_string(server) + ".example";
    }
    return c;
}

// Runs one check to its end on the window; seconds, and how many failed.
std::pair<double, int> runCheck(TForm1& form, std::vector<mail::Company> companies, const std::string& ca)
{
    mail::CheckOptions options;
    options.caFile = ca;
    app::CheckDialog dialog(std::move(companies), options, &form);
    QElapsedTimer clock;
    clock.start();
    dialog.start();
    dialog.show();
    if (!QTest::qWaitFor([&] { return dialog.finished(); }, 600000))
        std::cerr << "the check did not end within 10 minutes\n";
    const double seconds = clock.nsecsElapsed() / 1e9;
    double longest = 0;
    for (const auto& r : dialog.rows())
        longest = std::max(longest, r.seconds);
    if (std::getenv("MAIL_BENCH_VERBOSE"))
        std::cerr << "check of " << dialog.rows().size() << " companies: " << seconds << " s, longest attempt "
                  << longest << " s\n";
    int failed = 0;
    for (const auto& r : dialog.rows())
        failed += r.ok() ? 0 : 1;
    return {seconds, failed};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window remembers where it connected: not in the user's own settings.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    int companies = 1000, serverCount = 20, delayMs = 200, runs = 3;
    bool distinct = false;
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
        else if (a == "--distinct")
            distinct = true;
        else {
            std::cerr << "usage: smtp_mail_bench [--companies 1000] [--servers 20] [--delay-ms 200] [--runs 3] "
                         "[--distinct]\n";
            return 2;
        }
    }
    TForm1 form;
    form.show();
    QTest::qWait(200);
    Servers servers(SMTPBENCH_ROOT, serverCount, delayMs);
    const long windowKb = bench::statusKb("VmRSS:");

    // Each server alone: the slowest single check is the yardstick.
    double slowest = 0;
    for (int s = 0; s < serverCount; ++s) {
        const auto [seconds, failed] =
            runCheck(form, {company(1, s, servers.ports[s], false)}, servers.caFile());
        if (failed)
            std::cerr << "server " << s << ": its single check failed\n";
        slowest = std::max(slowest, seconds);
    }

    std::vector<double> whole;
    long peakAbove = 0;
    int failedRows = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<mail::Company> all;
        for (int e = 1; e <= companies; ++e)
            all.push_back(company(e, (e - 1) % serverCount, servers.ports[(e - 1) % serverCount], distinct));
        const long before = bench::statusKb("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
        const auto [seconds, failed] = runCheck(form, std::move(all), servers.caFile());
        whole.push_back(seconds);
        failedRows = failed;
        peakAbove = std::max(peakAbove, bench::statusKb("VmHWM:") - std::min(before, windowKb));
    }
    std::sort(whole.begin(), whole.end());
    const double median = whole[whole.size() / 2];
    std::printf("mail-server check: %d companies over %d servers (%d plain, %d STARTTLS with AUTH), "
                "every reply after %d ms%s\n",
                companies, serverCount, (serverCount + 1) / 2, serverCount / 2, delayMs,
                distinct ? ", every company its own attempt" : "");
    std::printf("  slowest single server's check   %7.3f s\n", slowest);
    std::printf("  whole check (median of %d)       %7.3f s  (%.2fx the slowest single; rows failed: %d)\n", runs,
                median, median / slowest, failedRows);
    std::printf("  window's resident memory        %7.1f MiB\n", windowKb / 1024.0);
    std::printf("  peak during the check, above it %7.1f MiB\n", peakAbove / 1024.0);
    return 0;
}
