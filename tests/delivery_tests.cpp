// The delivery check (SPF, DMARC, DKIM) against the tests' DNS server on
// loopback (tests/dns_server.py serving tests/dns_zones.json).
#include "mail/delivery.h"
#include "mail/report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Reads KEY=VALUE lines from the fixture's file, splitting at the first "=" and skipping lines
// without one. A later key replaces an earlier one. The file is read again on every call, and a
// missing file gives an empty map.
std::map<std::string, std::string> fixture()
{
    std::map<std::string, std::string> env;
    std::ifstream in(SMTPTEST_DNS_ENVFILE);
    for (std::string line; std::getline(in, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

std::string dnsServer()
{
    // The server's address comes from the running fixture, not from the build.
    const std::string s = fixture()["DNS_SERVER"];
    // A missing server is recorded as a test failure, but the empty value is still returned and
    // the test goes on.
    if (s.empty())
        ADD_FAILURE() << "no DNS server: run under ctest (fixture dns)";
    return s;
}

std::vector<std::string> queryLog()
{
    std::vector<std::string> out;
    // The server appends one line per query to this log. The log grows across tests, so callers
    // compare its size before and after.
    std::ifstream in(fixture()["DNS_LOG"]);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A relay of the tests' own: its include and DKIM selectors are in the zones.
const std::vector<mail::SendingService> kServices{
    {"Test Relay", {"smtp.relay.test"}, "spf.relay.test", {"s1", "s2"}}};

// Only the server and a 200 ms time-out are set; every other option keeps its default.
mail::DnsOptions options()
{
    mail::DnsOptions o;
    o.server = dnsServer();
    o.timeout = std::chrono::milliseconds(200);
    return o;
}

// Runs the check to its end on an event loop; a run that does not end in 20 s fails.
void run(mail::DeliveryCheck& check)
{
    QEventLoop loop;
    check.onFinished = [&] { loop.quit(); };
    // A bound on the whole run, so a check that never reports its end fails the test instead of
    // hanging.
    QTimer::singleShot(20000, &loop, [&] {
        ADD_FAILURE() << "the delivery check did not end";
        loop.quit();
    });
    // start can finish without waiting. Entering the loop after that would wait for a quit that
    // already happened, until the 20 s timer ran out.
    check.start();
    if (!check.finished())
        loop.exec();
}

std::vector<mail::DeliveryResult> check(const std::vector<mail::DeliveryInput>& inputs)
{
    // All inputs go through one check with the test relay as the only known service. Results come
    // back in input order, which the tests rely on.
    mail::DeliveryCheck c(inputs, options(), kServices);
    run(c);
    return c.results();
}

// One expected verdict: the sender, the server it goes through, the expected state, and pieces of
// the cause and the result fields.
struct Case {
    const char* what;
    std::string from, host;
    mail::State state;
    std::vector<std::string> cause;  // pieces of the cause, in order
    std::string spf, dmarc, dkim;    // the fields' beginnings; empty: not looked at
    // Whether the verdict is expected to come from a lookup that might succeed later, such as a
    // time-out or SERVFAIL.
    bool temporary = false;
};

TEST(Delivery, EachDomainsVerdictAgainstARealDnsServer)
{
    using mail::State;
    // Every case runs in one check, so domains shared between cases use the same answers.
    const std::vector<Case> cases{
        {"pass through an include chain", "anna@chain.example", "127.0.0.1", State::Ok,
         {"SPF passes for the server 127.0.0.1; chain.example publishes DMARC p=reject"}, "pass", "p=reject", "not known"},
        {"the server not authorised under p=reject", "anna@pine.example", "127.0.0.1", State::Failed,
         {"pine.example publishes DMARC p=reject and its SPF does not authorise 127.0.0.1, the address of the server "
          "127.0.0.1: add ip4:127.0.0.1 to the SPF record, or sign with DKIM at the server"},
         "fail", "p=reject"},
        {"the relay not included under p=reject", "anna@pine.example", "smtp.relay.test", State::Failed,
         {"pine.example publishes DMARC p=reject and its SPF does not include the relay smtp.relay.test (Test Relay): "
          "add include:spf.relay.test to the SPF record, or sign with DKIM at the relay"},
         "fail", "p=reject", "missing (s1, s2)"},
        {"the relay included", "anna@birch.example", "SMTP.Relay.Test", State::Ok, {"SPF passes for the relay"}, "pass",
         "p=quarantine"},
        {"the relay not included but its DKIM key published", "anna@signed.example", "smtp.relay.test", State::Warning,
         {"signed.example publishes DMARC p=reject and its SPF does not include the relay",
          "signs it with the published DKIM selector (s1)"},
         "fail", "p=reject", "published (s1)"},
        {"p=none", "anna@fir.example", "127.0.0.1", State::Warning,
         {"fir.example publishes DMARC p=none", "receivers may file the mail as spam; add ip4:127.0.0.1"}, "softfail",
         "p=none"},
        {"11 lookups", "anna@many.example", "127.0.0.1", State::Failed,
         {"many.example publishes DMARC p=reject and its SPF record is broken: the SPF record needs more than 10 DNS lookups",
          "repair the SPF record of many.example"},
         "permerror: the SPF record needs more than 10"},
        {"void lookups", "anna@void.example", "127.0.0.1", State::Failed,
         {"more than 2 of the SPF record's lookups find no record"}, "permerror"},
        {"a loop", "anna@loop.example", "127.0.0.1", State::Failed,
         {"include each other in a loop: loop.example → _b.loop.example → loop.example"}, "permerror"},
        {"two SPF records", "anna@twice.example", "127.0.0.1", State::Failed,
         {"twice.example publishes 2 SPF records", "merge them into one"}, "permerror"},
        {"a record over 255 bytes in several strings", "anna@long.example", "127.0.0.1", State::Ok, {"SPF passes"},
         "pass"},
        {"a record too long for UDP, over TCP", "anna@huge.example", "127.0.0.1", State::Ok, {"SPF passes"}, "pass"},
        {"a TXT at _dmarc that is not DMARC", "anna@odd.example", "127.0.0.1", State::Warning,
         {"odd.example publishes no DMARC policy"}, "softfail", "none"},
        {"the policy of the organisational domain", "anna@mail.oak.example", "127.0.0.1", State::Failed,
         {"mail.oak.example publishes DMARC p=reject (through oak.example)"}, "fail", "p=reject (from oak.example)"},
        {"macros", "anna@macro.example", "127.0.0.1", State::Ok, {"SPF passes"}, "pass"},
        {"a server by name", "anna@own.example", "smtp.own.example", State::Ok, {"SPF passes for the server smtp.own.example"},
         "pass"},
        {"no SPF record and no DMARC", "anna@nothere.example", "127.0.0.1", State::Warning,
         {"it publishes no SPF record and nothere.example publishes no DMARC policy"}, "none", "none"},
        {"a time-out", "anna@slow.example", "127.0.0.1", State::Failed,
         {"could not be checked: the DNS lookup of TXT slow.example timed out"}, "temperror", "", "", true},
        {"a SERVFAIL", "anna@broken.example", "127.0.0.1", State::Failed,
         {"could not be checked: the DNS lookup of TXT broken.example failed (SERVFAIL)"}, "temperror", "", "", true},
        {"a time-out of the policy", "anna@slowpolicy.example", "127.0.0.1", State::Failed,
         {"could not be checked: the DNS lookup of TXT _dmarc.slowpolicy.example timed out"}, "pass", "unknown", "", true},
    };
    std::vector<mail::DeliveryInput> inputs;
    for (const Case& c : cases)
        inputs.push_back({c.from, c.host});
    const auto results = check(inputs);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const mail::DeliveryResult& r = results[i];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(r.checked);
        EXPECT_EQ(mail::stateName(r.state), mail::stateName(c.state)) << r.cause;
        // Each piece is searched from the end of the previous match, so the pieces must appear in
        // this order. A missing piece leaves the position where it was, so later pieces are still
        // checked.
        std::size_t at = 0;
        for (const std::string& piece : c.cause) {
            const auto found = r.cause.find(piece, at);
            EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" not in: " << r.cause;
            at = found == std::string::npos ? at : found + piece.size();
        }
        // Only the start of each field is compared, and an empty expectation matches anything
        // because substr(0, 0) is empty.
        EXPECT_EQ(r.spf.substr(0, c.spf.size()), c.spf) << r.spf;
        EXPECT_EQ(r.dmarc.substr(0, c.dmarc.size()), c.dmarc) << r.dmarc;
        EXPECT_EQ(r.dkim.substr(0, c.dkim.size()), c.dkim) << r.dkim;
        EXPECT_EQ(r.temporary, c.temporary);
    }
}

TEST(Delivery, WhatTheDnsPartShows)
{
    // The third input has no sender domain and the fourth has no server. Both are expected to come
    // back unchecked.
    const auto results = check({{"anna@odd.example", "127.0.0.1"}, {"anna@ctl.example", "127.0.0.1"}, {"", "127.0.0.1"},
                                {"anna@chain.example", ""}});
    const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // The DNS lines record both the non-DMARC text found at _dmarc and the SPF record quoted as
    // received.
    EXPECT_TRUE(has(results[0].dns, "_dmarc.odd.example holds a TXT record that is not DMARC"));
    EXPECT_TRUE(has(results[0].dns, "TXT odd.example: \"v=spf1 ip4:192.0.2.1 ~all\""));
    // A record's own bytes are kept as received; what shows is made visible.
    mail::ResultRow row;
    mail::setDelivery(row, results[1]);
    // The record held at ctl.example is expected to contain an escape byte. Neither the dialogue
    // text nor the report cell may pass it on, while the line naming the TXT lookup must still
    // appear.
    const std::string shown = mail::dialogueText(row, {}, "", "");
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.find("D: TXT ctl.example"), std::string::npos) << shown;
    EXPECT_EQ(mail::reportCells(row)[mail::ColDelivery].find('\x1b'), std::string::npos);
    // No From domain, or no server: nothing to check.
    EXPECT_FALSE(results[2].checked);
    EXPECT_FALSE(results[3].checked);
}

TEST(Delivery, ManyCompaniesOnFewDomainsAskEachNameOnce)
{
    const std::vector<std::string> domains{"chain.example", "pine.example", "birch.example", "many.example",
                                           "mail.oak.example", "long.example"};
    std::vector<mail::DeliveryInput> inputs;
    for (int i = 0; i < 300; ++i)
        inputs.push_back({"user" + std::to_string(i) + "@" + domains[std::size_t(i) % domains.size()],
                          i % 2 ? "127.0.0.1" : "smtp.relay.test"});
    // The log's size before the run, so only this run's queries are counted.
    const std::size_t before = queryLog().size();
    mail::DeliveryCheck c(inputs, options(), kServices);
    run(c);
    const std::vector<std::string> log = queryLog();
    const std::vector<std::string> asked(log.begin() + std::ptrdiff_t(before), log.end());
    const std::set<std::string> distinct(asked.begin(), asked.end());
    // No query line repeats, so every name and type was asked once across all 300 inputs.
    EXPECT_EQ(asked.size(), distinct.size()) << "a name was asked twice";
    // The resolver's own count must match what the server logged.
    EXPECT_EQ(c.resolver().queriesSent(), asked.size());
    EXPECT_LT(asked.size(), 80u);
    for (const auto& r : c.results())
        EXPECT_TRUE(r.checked && r.cause.find("could not be checked") == std::string::npos) << r.cause;
}

TEST(Delivery, ADnsServerThatNeverAnswersEndsWithinItsBound)
{
    // A loopback port nothing answers on: every lookup times out.
    mail::DnsOptions o;
    // Port 9 on loopback has nothing answering, so every lookup runs into its 100 ms time-out with
    // a single try. The check must still end before the 20 s bound in run.
    o.server = "127.0.0.1:9";
    o.timeout = std::chrono::milliseconds(100);
    o.tries = 1;
    mail::DeliveryCheck c({{"anna@pine.example", "127.0.0.1"}}, o, kServices);
    run(c);
    ASSERT_TRUE(c.finished());
    EXPECT_EQ(c.results()[0].state, mail::State::Failed);
    EXPECT_NE(c.results()[0].cause.find("could not be checked"), std::string::npos) << c.results()[0].cause;
}

TEST(Delivery, DnsServerValues)
{
    // Accepted forms: IPv4, IPv4 with a port, bare IPv6, and bracketed IPv6 with a port.
    for (const char* good : {"127.0.0.1", "127.0.0.1:5353", "::1", "[::1]:53"})
        EXPECT_EQ(mail::dnsServerProblem(good), "") << good;
    // Rejected: a host name, an empty port, a port above 65535, an unclosed bracket, text after
    // the bracket, and a port with a non-digit.
    for (const char* bad : {"dns.example", "127.0.0.1:", "127.0.0.1:70000", "[::1", "[::1]x", "127.0.0.1:5x"})
        EXPECT_NE(mail::dnsServerProblem(bad), "") << bad;
}

}  // namespace

int main(int argc, char** argv)
{
    // The Qt application must exist before run can use its event loop and timers. It is built
    // before the test framework reads the arguments.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
