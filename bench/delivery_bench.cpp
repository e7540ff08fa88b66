// The delivery check's DNS: N companies on D domains through one DNS server
// on loopback (tests/dns_server.py) that answers every question after a
// delay, as a resolver far away. Each domain's SPF reaches the sending
// server's address through an include chain (depth 1 to --depth records),
// and its DMARC policy sits at the domain or at its parent. The run should
// take about the deepest chain's depth x the delay, not N x anything, and ask
// each name once.
//
//   smtp_delivery_bench [--companies 1000] [--domains 40] [--delay-ms 50] [--depth 3]
#include "mail/delivery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

int option(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

// The zones: domain d's chain is d.bench.example -> _spf1... -> the address.
std::string zones(int domains, int depth)
{
    std::ostringstream out;
    out << "{\"records\": {";
    bool first = true;
    auto record = [&](const std::string& name, const std::string& txt) {
        out << (first ? "" : ",\n") << "\"" << name << "\": {\"TXT\": [\"" << txt << "\"]}";
        first = false;
    };
    for (int d = 0; d < domains; ++d) {
        const std::string domain = "d" + std::to_string(d) + ".bench.example";
        const int chain = 1 + d % depth;  // records read in turn, the domain's own first
        std::string next = domain;
        for (int level = 1; level < chain; ++level) {
            const std::string inner = "_spf" + std::to_string(level) + "." + domain;
            record(next, "v=spf1 ip4:192.0.2." + std::to_string(level) + " include:" + inner + " -all");
            next = inner;
        }
        record(next, "v=spf1 ip4:127.0.0.0/8 -all");
        if (d % 2)
            record("_dmarc." + domain, "v=DMARC1; p=reject");
    }
    record("_dmarc.bench.example", "v=DMARC1; p=quarantine");
    out << "}}";
    return out.str();
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int companies = option(args, "--companies", 1000), domains = option(args, "--domains", 40),
              delay = option(args, "--delay-ms", 50), depth = std::max(1, option(args, "--depth", 3));

    QTemporaryDir dir;
    const std::string zoneFile = dir.filePath("zones.json").toStdString();
    std::ofstream(zoneFile) << zones(domains, depth);
    std::vector<mail::DeliveryInput> inputs;
    for (int c = 0; c < companies; ++c)
        inputs.push_back({"c" + std::to_string(c) + "@d" + std::to_string(c % domains) + ".bench.example", "127.0.0.1"});

    struct Run {
        double seconds = 0;
        std::size_t sent = 0, seen = 0, distinct = 0;
        int ok = 0, notChecked = 0;
    };
    // One run against a fresh server (nothing cached anywhere) answering after `wait` ms.
    auto run = [&](int wait, int n) {
        const std::string log = dir.filePath(QString("queries-%1-%2.log").arg(wait).arg(n)).toStdString();
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start("/usr/bin/python3", {SMTPBENCH_ROOT "/tests/dns_server.py", "--zones", QString::fromStdString(zoneFile),
                                          "--delay-ms", QString::number(wait), "--log", QString::fromStdString(log)});
        Run r;
        if (!server.waitForStarted(10000) || !server.waitForReadyRead(20000)) {
            std::cerr << "cannot start tests/dns_server.py\n";
            std::exit(1);
        }
        const int port = server.readLine().trimmed().toInt();
        mail::DnsOptions dns;
        dns.server = "127.0.0.1:" + std::to_string(port);
        mail::DeliveryCheck check(std::vector<mail::DeliveryInput>(inputs.begin(), inputs.begin() + n), dns, {});
        QEventLoop loop;
        check.onFinished = [&] { loop.quit(); };
        QElapsedTimer clock;
        clock.start();
        check.start();
        if (!check.finished())
            loop.exec();
        r.seconds = clock.nsecsElapsed() / 1e9;
        for (const auto& result : check.results()) {
            r.ok += result.state == mail::State::Ok;
            r.notChecked += result.cause.find("could not be checked") != std::string::npos;
        }
        std::vector<std::string> asked;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            asked.push_back(line);
        r.sent = check.resolver().queriesSent();
        r.seen = asked.size();
        r.distinct = std::set<std::string>(asked.begin(), asked.end()).size();
        server.closeWriteChannel();
        server.kill();
        server.waitForFinished(2000);
        return r;
    };
    const Run base = run(0, companies), slow = run(delay, companies), few = run(delay, std::min(companies, domains));

    // The rounds one after the other: the deepest chain's records (its
    // includes asked together with the domain's DMARC walk).
    const double bound = depth * delay / 1000.0;
    std::printf("delivery check: %d companies on %d domains, include chains 1 to %d records deep\n", companies, domains,
                depth);
    std::printf("  DNS answering at once       %.3f s\n", base.seconds);
    std::printf("  DNS answering after %3d ms  %.3f s: the DNS adds %.3f s (deepest chain x delay: %.3f s; "
                "companies x delay: %.1f s)\n",
                delay, slow.seconds, slow.seconds - base.seconds, bound, companies * delay / 1000.0);
    std::printf("  %d companies, one per domain, after %d ms: %.3f s\n", std::min(companies, domains), delay, few.seconds);
    std::printf("  queries sent                %zu (the server saw %zu, %zu distinct names)\n", slow.sent, slow.seen,
                slow.distinct);
    std::printf("  verdicts                    %d OK, %d could not be checked, of %d\n", slow.ok, slow.notChecked,
                companies);
    const int notChecked = base.notChecked + slow.notChecked;
    const bool once = slow.seen == slow.distinct && base.seen == base.distinct;
    return notChecked == 0 && once ? 0 : 1;
}
