// SPF's macros, terms and evaluation, and DMARC's records and walk, over
// answers held in memory; no DNS server.
#include "mail/delivery.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using mail::DnsAnswer;
using mail::DnsType;

// Each case expands one macro string for the IPv4 or IPv6 sender against the domain d and compares
// the whole text. A digit keeps that many labels from the right, and r reverses the labels before
// the count is applied. So %{d2r} turns email.example.com into com.example.email and then keeps
// the right two, giving example.email. Upper-case letters URL-escape their value, so the @ of %{S}
// becomes %40. %% gives a percent sign, %_ a space and %- gives %20.
TEST(SpfMacros, TheExamplesOfRfc7208)
{
    // Only the address and the envelope sender are given, with the second and fourth fields empty.
    // The local part and domain of the sender feed %{l}, %{o} and %{s}.
    mail::SpfSender v4{"192.0.2.3", "", "strong-bad@email.example.com", ""};
    mail::SpfSender v6{"2001:db8::cb01", "", "strong-bad@email.example.com", ""};
    // The domain under check; %{d} expands to it, and here %{h} also yields the same text.
    const std::string d = "email.example.com";
    const struct {
        const mail::SpfSender* sender;
        const char* macroString;
        const char* expanded;
    } cases[] = {
        {&v4, "%{s}", "strong-bad@email.example.com"},
        {&v4, "%{o}", "email.example.com"},
        {&v4, "%{d}", "email.example.com"},
        {&v4, "%{d4}", "email.example.com"},
        {&v4, "%{d3}", "email.example.com"},
        {&v4, "%{d2}", "example.com"},
        {&v4, "%{d1}", "com"},
        {&v4, "%{dr}", "com.example.email"},
        {&v4, "%{d2r}", "example.email"},
        {&v4, "%{l}", "strong-bad"},
        {&v4, "%{l-}", "strong.bad"},
        {&v4, "%{lr}", "strong-bad"},
        {&v4, "%{lr-}", "bad.strong"},
        {&v4, "%{l1r-}", "strong"},
        {&v4, "%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {&v4, "%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
        {&v4, "%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {&v4, "%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {&v4, "%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
        {&v6, "%{ir}.%{v}._spf.%{d2}",
         "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.example.com"},
        {&v4, "%{h}", "email.example.com"},
        {&v4, "a%%b%_c%-d", "a%b c%20d"},
        {&v4, "%{L}", "strong-bad"},
        {&v4, "%{S}", "strong-bad%40email.example.com"},
    };
    // A failed expansion becomes "(nothing)", so it shows as a plain mismatch with the macro
    // string beside it rather than as a bad dereference.
    for (const auto& c : cases)
        EXPECT_EQ(mail::expandMacros(c.macroString, *c.sender, d).value_or("(nothing)"), c.expanded) << c.macroString;
    // A service's addresses are not the check's to know; a malformed macro is nothing.
    const mail::SpfSender service{"", "spf.relay.test", "a@b.example", ""};
    // This sender is known only by a host name and has no address. Every macro that needs the
    // address (i, v, c) makes the whole expansion fail instead of producing a guess.
    for (const char* macroString : {"%{i}._spf.%{d}", "%{v}.x", "%{c}"})
        EXPECT_FALSE(mail::expandMacros(macroString, service, d)) << macroString;
    // An unknown letter, a zero label count, an unclosed brace, a percent sign before a plain
    // letter and a lone percent sign at the end are each rejected as a whole.
    for (const char* macroString : {"%{x}", "%{d0}", "%{d", "%x", "%"})
        EXPECT_FALSE(mail::expandMacros(macroString, v4, d)) << macroString;
    // Longer than a name may be: labels dropped from the left.
    const std::string longName = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "."
                                 + std::string(60, 'd') + ".example";
    // The domain here is 253 characters: "x." plus four 60-letter labels and ".example". The
    // expansion must come out at no more than 253 and keep its rightmost label.
    const auto cut = mail::expandMacros("%{d}", v4, "x." + longName);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->size(), 253u);
    EXPECT_TRUE(cut->ends_with(".example"));
}

// Each record is parsed on its own. An empty expected piece means the parse must report no error
// at all; otherwise the error text must contain the piece. Unknown modifiers, extra spaces and a
// dual prefix length like /24//64 are accepted.
TEST(SpfRecord, WhatIsNotValidIsNamed)
{
    const struct {
        const char* record;
        const char* error;  // a piece of it; "" valid
    } cases[] = {
        {"v=spf1 ip4:192.0.2.0/24 ip6:2001:db8::/32 a mx/24 a:x.example/24//64 include:y.example ~all", ""},
        {"v=spf1 redirect=_spf.example", ""},
        {"v=spf1 exists:%{ir}.x.example -all", ""},
        {"v=spf1 unknown-mod=whatever -all", ""},
        {"v=spf1   -all  ", ""},
        {"v=spf1 ip4:192.0.2.300 -all", "is not an IPv4 address"},
        {"v=spf1 ip4:192.0.2.0/33 -all", "is not a number from 0 to 32"},
        {"v=spf1 ip6:2001:db8::/129 -all", "is not a number from 0 to 128"},
        {"v=spf1 include -all", "names no domain"},
        {"v=spf1 include: -all", "names no domain"},
        {"v=spf1 foo:bar -all", "is not a mechanism SPF knows"},
        {"v=spf1 redirect=a.example redirect=b.example", "it has \"redirect=\" twice"},
        {"v=spf1 exists:%{z}.x.example", "is not a valid domain"},
        {"v=spf1 all:x", "is not a valid term"},
        {"v=spf1 +-all", "is not a mechanism SPF knows"},
    };
    for (const auto& c : cases) {
        const mail::SpfRecord r = mail::parseSpf(c.record);
        // A non-empty piece means an error is expected, and only a substring of the message is
        // checked.
        if (*c.error)
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.record << ": " << r.error;
        else
            EXPECT_EQ(r.error, "") << c.record;
    }
    // The version tag is matched without regard to case and must end at the end of the text or at
    // a space. So "v=spf10" and other tags are not SPF.
    EXPECT_TRUE(mail::isSpfRecord("v=spf1"));
    EXPECT_TRUE(mail::isSpfRecord("V=SPF1 -all"));
    EXPECT_FALSE(mail::isSpfRecord("v=spf10 -all"));
    EXPECT_FALSE(mail::isSpfRecord("spf2.0/pra -all"));
}

// Answers in memory: a name without an entry is not yet known.
struct Zone {
    // Answers keyed by name and record type; a lookup returns a pointer into this map, which stays
    // valid while the entry is kept.
    std::map<std::pair<std::string, DnsType>, DnsAnswer> answers;
    // Every lookup that missed the map, in order and with repeats, so a test can see which names
    // the check wanted.
    std::vector<std::pair<std::string, DnsType>> asked;
    void txt(const std::string& name, std::vector<std::string> records)
    {
        // Always marked Found, even for an empty list, unlike set.
        answers[{name, DnsType::TXT}] = {DnsAnswer::Status::Found, std::move(records), {}};
    }
    void set(const std::string& name, DnsType type, std::vector<std::string> records)
    {
        // An empty list stands for a name that exists but has no record of that type.
        answers[{name, type}] = {records.empty() ? DnsAnswer::Status::NoRecord : DnsAnswer::Status::Found,
                                 std::move(records), {}};
    }
    mail::DnsLookup lookup()
    {
        // The lambda captures the zone by pointer, so the zone must outlive every check that uses
        // it. Returning null tells the check the answer is not known yet; it is not a negative
        // answer.
        return [this](const std::string& name, DnsType type) -> const DnsAnswer* {
            const auto it = answers.find({name, type});
            if (it == answers.end()) {
                asked.push_back({name, type});
                return nullptr;
            }
            return &it->second;
        };
    }
    // check_host to the end, answering NXDOMAIN for names never given.
    mail::SpfCheck run(const mail::SpfSender& sender, const std::string& domain)
    {
        // Each round runs the check from the start with all answers gathered so far. Only names
        // still missing are filled in as nonexistent, so answers the test set are never
        // overwritten. Fifty rounds bound a check that never ends.
        for (int round = 0; round < 50; ++round) {
            mail::SpfCheck c = mail::checkHost(sender, domain, lookup());
            if (c.complete)
                return c;
            for (const auto& q : c.wanted)
                if (!answers.count(q))
                    answers[q] = {DnsAnswer::Status::NoDomain, {}, {}};
        }
        // Reached only when fifty rounds did not finish the check; the returned check is
        // default-built.
        ADD_FAILURE() << "no end";
        return {};
    }
};

TEST(SpfEvaluation, MechanismsAndLimits)
{
    Zone z;
    // A host's A record covered by a:/24, two exchangers found through mx, and an IPv6 range.
    z.txt("a.example", {"v=spf1 ip6:2001:db8::/32 a:h.example/24 mx:m.example -all"});
    z.set("h.example", DnsType::A, {"198.51.100.1"});
    z.set("m.example", DnsType::MX, {"10 mx1.m.example", "20 mx2.m.example"});
    z.set("mx1.m.example", DnsType::A, {"203.0.113.1"});
    z.set("mx2.m.example", DnsType::A, {"203.0.113.2"});
    z.txt("r.example", {"v=spf1 redirect=a.example"});
    z.txt("rall.example", {"v=spf1 ?all redirect=a.example"});
    // A TXT record that is not SPF sits beside the SPF record and must be skipped, not counted as
    // a second SPF record.
    z.txt("softer.example", {"google-site-verification=abc", "v=spf1 ~all"});
    z.txt("ptr.example", {"v=spf1 ptr -all"});
    z.txt("noinc.example", {"v=spf1 include:none.example -all"});
    // Eleven exchangers under one mx term exceed the limit of ten, which turns the check into a
    // PermError.
    std::string elevenMx = "v=spf1 mx:big.example -all";
    z.txt("bigmx.example", {elevenMx});
    std::vector<std::string> mxs;
    for (int i = 0; i < 11; ++i)
        mxs.push_back("10 mx" + std::to_string(i) + ".big.example");
    z.set("big.example", DnsType::MX, mxs);
    const struct {
        const char* ip;
        const char* domain;
        mail::SpfResult result;
        const char* problem;
    } cases[] = {
        {"2001:db8:1::5", "a.example", mail::SpfResult::Pass, ""},
        {"198.51.100.77", "a.example", mail::SpfResult::Pass, ""},  // a:/24
        {"198.51.101.1", "a.example", mail::SpfResult::Fail, ""},
        {"203.0.113.2", "a.example", mail::SpfResult::Pass, ""},  // the second exchanger
        {"203.0.113.2", "r.example", mail::SpfResult::Pass, ""},
        {"192.0.2.1", "rall.example", mail::SpfResult::Neutral, ""},  // redirect ignored beside all
        {"192.0.2.1", "softer.example", mail::SpfResult::SoftFail, ""},
        {"192.0.2.1", "nothing.example", mail::SpfResult::None, ""},
        {"192.0.2.1", "ptr.example", mail::SpfResult::TempError, "does not evaluate"},
        {"192.0.2.1", "noinc.example", mail::SpfResult::PermError, "names a domain without an SPF record"},
        {"192.0.2.1", "bigmx.example", mail::SpfResult::PermError, "more than 10 mail exchangers"},
    };
    for (const auto& c : cases) {
        // The envelope sender is x@ the domain under check, and the sender has an address but no
        // host name.
        const mail::SpfCheck r = z.run({c.ip, "", "x@" + std::string(c.domain), ""}, c.domain);
        EXPECT_EQ(mail::spfResultName(r.result), mail::spfResultName(c.result)) << c.ip << " " << c.domain << ": " << r.problem;
        // An empty expected problem matches any text, because find of an empty string returns 0.
        EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    }
    // A service: its include reached through another include; its own
    // addresses never looked up.
    z.txt("s.example", {"v=spf1 a mx include:_spf.s.example -all"});
    // The relay's include domain is reached only through a nested include.
    z.txt("_spf.s.example", {"v=spf1 include:spf.relay.test ~all"});
    // Cleared, so only misses from the service run below are checked.
    z.asked.clear();
    const auto service = z.run({"", "spf.relay.test", "x@s.example", ""}, "s.example");
    EXPECT_EQ(service.result, mail::SpfResult::Pass);
    // Four counted terms: a, mx and the two includes. Every miss in the zone must still be a TXT
    // name, so the a and mx terms are counted without their addresses being asked.
    EXPECT_EQ(service.lookups, 4);
    for (const auto& q : z.asked)
        EXPECT_EQ(q.second, DnsType::TXT) << q.first;
}

TEST(SpfEvaluation, AskedNamesComeTogether)
{
    // The includes of one record are asked in one round, not one by one.
    Zone z;
    z.txt("w.example", {"v=spf1 include:i1.example include:i2.example include:i3.example -all"});
    // A single call without the run loop. The three include names are all unknown, so the check
    // stops incomplete and names all three at once.
    const mail::SpfCheck first = mail::checkHost({"192.0.2.1", "", "x@w.example", ""}, "w.example", z.lookup());
    EXPECT_FALSE(first.complete);
    EXPECT_EQ(first.wanted.size(), 3u);
}

TEST(Dmarc, RecordsAndTheTreeWalk)
{
    // The policy values are lower-cased ("Reject" gives "reject"), and the alignment and psd tags
    // are single characters.
    const auto r = mail::parseDmarc("v=DMARC1; p=Reject; sp=none; adkim=s; psd=n; rua=mailto:x@y.example");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->p, "reject");
    EXPECT_EQ(r->sp, "none");
    EXPECT_EQ(r->adkim, 's');
    EXPECT_EQ(r->psd, 'n');
    // A record must start with v=DMARC1. A later v=, another version or an SPF text is not DMARC.
    // Spaces around "=" and ";" are tolerated, and an unknown p value leaves p empty while the
    // record still parses.
    EXPECT_FALSE(mail::parseDmarc("v=spf1 -all"));
    EXPECT_FALSE(mail::parseDmarc("p=reject; v=DMARC1"));
    EXPECT_FALSE(mail::parseDmarc("v=DMARC2; p=reject"));
    EXPECT_TRUE(mail::parseDmarc(" v = DMARC1 ;p=none"));
    EXPECT_EQ(mail::parseDmarc("v=DMARC1; p=bogus")->p, "");

    // The name is lower-cased and its trailing dot dropped. The walk then asks _dmarc at each
    // suffix, down to the last label.
    EXPECT_EQ(mail::dmarcWalk("Mail.Oak.Example."),
              (std::vector<std::string>{"_dmarc.mail.oak.example", "_dmarc.oak.example", "_dmarc.example"}));
    // Eight labels or more: the walk jumps to the last seven.
    EXPECT_EQ(mail::dmarcWalk("a.b.c.d.e.f.g.h.i.example").size(), 1u + 7u);
    EXPECT_EQ(mail::dmarcWalk("a.b.c.d.e.f.g.h.i.example")[1], "_dmarc.d.e.f.g.h.i.example");

    Zone z;
    // Two DMARC records at one name cancel each other, so the walk goes on to the parent.
    z.txt("_dmarc.x.example", {"v=DMARC1; p=none", "v=DMARC1; p=reject"});
    z.txt("_dmarc.example", {"v=DMARC1; p=quarantine; psd=y"});
    // An empty list through set: the name exists but has no TXT record, so the walk continues.
    z.set("_dmarc.a.x.example", DnsType::TXT, {});
    const auto two = mail::discoverDmarc("a.x.example", z.lookup());
    ASSERT_TRUE(two.complete);
    EXPECT_EQ(two.policy, "quarantine");  // two records at x.example: neither counts
    EXPECT_EQ(two.foundAt, "example");
    ASSERT_EQ(two.notes.size(), 1u);
    EXPECT_NE(two.notes[0].find("2 DMARC records"), std::string::npos);
    // A time-out on the way is no missing record.
    z.answers[{"_dmarc.a.x.example", DnsType::TXT}] = {DnsAnswer::Status::TimedOut, {}, {}};
    const auto late = mail::discoverDmarc("a.x.example", z.lookup());
    EXPECT_EQ(late.policy, "");
    EXPECT_EQ(late.problem, "the DNS lookup of TXT _dmarc.a.x.example timed out");
}

// Known submission hosts are matched without regard to case and with a trailing dot ignored. A
// suffix rule needs a label in front of it, and one pattern needs its regional part. A name that
// only starts with a known host, or an address, matches nothing.
TEST(SendingServices, SubmissionHosts)
{
    const auto& known = mail::knownSendingServices();
    const struct {
        const char* host;
        const char* service;  // "" none
    } cases[] = {
        {"smtp.office365.com", "Microsoft 365"},
        {"SMTP.Office365.com.", "Microsoft 365"},
        {"contoso-com.mail.protection.outlook.com", "Microsoft 365"},
        {"mail.protection.outlook.com", ""},
        {"smtp-relay.gmail.com", "Google Workspace"},
        {"email-smtp.eu-west-1.amazonaws.com", "Amazon SES"},
        {"email-smtp.amazonaws.com", ""},
        {"smtp.office365.com.evil.example", ""},
        {"127.0.0.1", ""},
    };
    for (const auto& c : cases) {
        // Null when no service matches; it is compared as an empty name.
        const mail::SendingService* s = mail::sendingServiceOf(c.host, known);
        EXPECT_EQ(s ? s->name : std::string(), c.service) << c.host;
    }
}

}  // namespace
