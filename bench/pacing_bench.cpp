// Providers paced: N companies, each logging into a mailbox of its own, on
// ONE loopback SMTP server (tests/smtp_servers.py) that answers every round
// trip after a delay, as a provider far away, and greets a session beyond its
// limit (3 at once, as Microsoft 365 counts them) with 432. The check (the
// engine both the window and smtp-settings-check run) is timed against N /
// limit x one session's time, and the server counts the sessions it had at once.
//
//   smtp_pacing_bench [--companies 1000] [--delay-ms 200] [--per-server 4] [--limit 3] [--singles 5]
#include "bench/bench_support.h"
#include "mail/companies.h"
#include "mail/company_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Each company logs in with a mailbox of its own as user name and From, over STARTTLS with AUTH,
// so no two companies can share a session.
mail::Company company(int entity, int port)
{
    const std::string mailbox = "u" + std::to_string(entity) + "@bench.example";
    settings::Values v;
    v[settings::Host] = "127.0.0.1";
    v[settings::Port] = std::to_string(port);
    v[settings::UseSsl] = "t";
    v[settings::SslType] = "1";
    v[settings::TlsType] = "2";
    v[settings::SmtpAuth] = "t";
    v[settings::Username] = mailbox;
    v[settings::Password] = "bench-pw";
    v[settings::From] = mailbox;
    return mail::companyOf(entity, "Company " + std::to_string(entity), v);
}

// with432 counts the rows whose outcome mentions 432; enginePeak is the most connections the
// check's own scheduler had open to the server at once.
struct Run {
    double seconds = 0;
    int failed = 0, with432 = 0, enginePeak = 0;
};

// Runs one whole check on a local event loop and gathers its timing, failures and the scheduler's
// peak for `server`.
Run check(std::vector<mail::Company> companies, const mail::CheckOptions& options, const std::string& server)
{
    mail::CompanyCheck check(std::move(companies), options);
    QEventLoop loop;
    check.onFinished = [&] { loop.quit(); };
    QElapsedTimer clock;
    clock.start();
    check.start();
    // A check that ends inside start() has already called onFinished, so exec() would then wait
    // for ever.
    if (!check.finished())
        loop.exec();
    Run r;
    r.seconds = clock.nsecsElapsed() / 1e9;
    for (const auto& row : check.rows()) {
        r.failed += row.ok() ? 0 : 1;
        // A plain substring match: any outcome text containing 432 counts.
        r.with432 += row.outcome.find("432") != std::string::npos ? 1 : 0;
        if (!row.ok() && std::getenv("MAIL_BENCH_VERBOSE"))
            std::cerr << row.outcome << "\n";
    }
    // `server` must be in the same host:port form as the scheduler's own key, or no peak is found.
    r.enginePeak = check.scheduler().peakOpen(server);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int companies = 1000, delayMs = 200, perServer = 4, limit = 3, singles = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag at the end with no value after it takes 0.
        auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--companies")
            companies = next();
        else if (a == "--delay-ms")
            delayMs = next();
        else if (a == "--per-server")
            perServer = next();
        else if (a == "--limit")
            limit = next();
        else if (a == "--singles")
            singles = next();
        else {
            std::cerr << "usage: smtp_pacing_bench [--companies 1000] [--delay-ms 200] [--per-server 4] [--limit 3] "
                         "[--singles 5]\n";
            return 2;
        }
    }
    // One server whose max_sessions is the limit, so a session beyond it is refused while the
    // check paces itself.
    bench::Servers servers(SMTPBENCH_ROOT,
                           {"{\"name\": \"provider\", \"mode\": \"starttls\", \"require\": true, \"auth\": "
                            "\"*:bench-pw\", \"pipelining\": true, \"delay_ms\": "
                            + std::to_string(delayMs) + ", \"max_sessions\": " + std::to_string(limit) + "}"});
    const int port = servers.ports.at(0);
    const std::string server = "127.0.0.1:" + std::to_string(port);
    mail::CheckOptions options;
    options.caFile = servers.caFile();
    options.perServer = perServer;
    // Conversations are not kept, so memory does not grow with 1000 rows of them.
    options.keepConversations = false;

    // One session alone, the yardstick.
    std::vector<double> one;
    // Entities from 100000 on keep these mailboxes apart from the whole check's 1 to N.
    for (int i = 0; i < singles; ++i) {
        const Run r = check({company(100000 + i, port)}, options, server);
        if (r.failed)
            std::cerr << "a single session failed\n";
        one.push_back(r.seconds);
    }
    std::sort(one.begin(), one.end());
    // The median: with 5 sorted times, index 2, the third; with 4, index 2, the upper of the
    // middle two.
    const double session = one[one.size() / 2];

    std::vector<mail::Company> all;
    for (int e = 1; e <= companies; ++e)
        all.push_back(company(e, port));
    // The record's length before the whole check, so only its own sessions and refusals are
    // counted below.
    const std::size_t before = servers.record().size();
    const Run whole = check(std::move(all), options, server);
    const auto record = servers.record();
    int refusals = 0;
    for (std::size_t i = before; i < record.size(); ++i)
        refusals += record[i].find("(refused: too many sessions)") != std::string::npos ? 1 : 0;
    // The best a limit of sessions at once allows: 1000 companies / 3 × 1.2 s per session = 400 s,
    // and the whole check's time is shown as a multiple of it.
    const double bound = double(companies) / limit * session;

    std::printf("providers paced: %d companies, each its own mailbox, on one server that answers every round trip "
                "after %d ms and refuses a session beyond %d at once with 432; per server %d, at most 16 in all\n",
                companies, delayMs, limit, perServer);
    std::printf("  one session alone (median of %d)          %8.3f s\n", singles, session);
    std::printf("  the whole check                           %8.3f s  (%.2fx %d / %d x one session = %.1f s)\n",
                whole.seconds, whole.seconds / bound, companies, limit, bound);
    std::printf("  sessions at once, counted by the server   %8d\n", bench::peakSessions(record, "provider", before));
    std::printf("  connections at once, counted by the check %8d\n", whole.enginePeak);
    std::printf("  sessions the server refused with 432      %8d\n", refusals);
    std::printf("  rows with 432 in their outcome            %8d  (rows failed: %d)\n", whole.with432, whole.failed);
    return 0;
}
