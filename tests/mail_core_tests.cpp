// The mail-server check's plain pieces: settings to attempts, outcomes from
// curl's results, the grouping and the texts.
#include "db/text_encoding.h"
#include "mail/check_plan.h"
#include "mail/companies.h"
#include "mail/outcome.h"
#include "mail/report.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace mail;

namespace {

ServerSettings settings(bool useSsl, std::optional<std::string> ssl, std::optional<std::string> tls,
                        std::string port = "587")
{
    ServerSettings s;
    s.host = "mail.example.com";
    s.port = std::move(port);
    s.useSsl = useSsl;
    s.sslType = std::move(ssl);
    s.tlsType = std::move(tls);
    return s;
}

struct PlanCase {
    const char* name;
    ServerSettings settings;
    const char* url;
    long useSsl;
    long sslVersion;
    const char* ciphers;
    const char* note;
    const char* obsolete;
    const char* problem;
};

TEST(MailPlan, SettingsMapToTheAttemptTheApplicationWouldMake)
{
    const long tls10 = long(CURL_SSLVERSION_TLSv1_0) | long(CURL_SSLVERSION_MAX_TLSv1_0);
    const PlanCase cases[] = {
        {"plain", settings(false, "1", "0"), "smtp://mail.example.com:587", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"Use SSL off keeps a TLS type from applying", settings(false, "3", "2"), "smtp://mail.example.com:587",
         CURLUSESSL_NONE, CURL_SSLVERSION_DEFAULT, "", "Use SSL is off: the TLS type does not apply", "", ""},
        {"implicit", settings(true, "1", "1", "465"), "smtps://mail.example.com:465", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"require", settings(true, "1", "2"), "smtp://mail.example.com:587", CURLUSESSL_ALL,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"explicit", settings(true, "1", "3"), "smtp://mail.example.com:587", CURLUSESSL_TRY,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"Use SSL with None", settings(true, "1", "0"), "smtp://mail.example.com:587", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"missing TLS type reads as None", settings(true, "1", std::nullopt), "smtp://mail.example.com:587",
         CURLUSESSL_NONE, CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"sslvTLSv1 is TLS 1.0 exactly", settings(true, "3", "2"), "smtp://mail.example.com:587", CURLUSESSL_ALL,
         tls10, "DEFAULT:@SECLEVEL=0", "", "", ""},
        {"missing SSL type", settings(true, std::nullopt, "1"), "smtps://mail.example.com:587", CURLUSESSL_NONE,
         tls10, "DEFAULT:@SECLEVEL=0", "no SSL type: tried as sslvTLSv1", "", ""},
        {"SSL type 7", settings(true, "7", "1"), "smtps://mail.example.com:587", CURLUSESSL_NONE, tls10,
         "DEFAULT:@SECLEVEL=0", "SSL type \"7\": tried as sslvTLSv1", "", ""},
        {"SSL 3 is probed with a current version", settings(true, "2", "2"), "smtp://mail.example.com:587",
         CURLUSESSL_ALL, CURL_SSLVERSION_DEFAULT, "", "",
         "SSL 3 is obsolete: this company cannot send to any current server", ""},
        {"SSL 2 likewise", settings(true, "0", "1"), "smtps://mail.example.com:587", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "", "SSL 2 is obsolete: this company cannot send to any current server", ""},
        {"no port is 25", settings(false, "1", "0", ""), "smtp://mail.example.com:25", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "", "", ""},
        {"port text", settings(false, "1", "0", "smtp"), "", 0, 0, "", "", "", "port \"smtp\" is not a port number"},
        {"port out of range", settings(false, "1", "0", "70000"), "", 0, 0, "", "", "",
         "port \"70000\" is not a port number"},
        {"TLS type 9", settings(true, "1", "9"), "", 0, 0, "", "", "", "TLS type \"9\" is none the application knows"},
        {"TLS type 9 without Use SSL", settings(false, "1", "9"), "smtp://mail.example.com:587", CURLUSESSL_NONE,
         CURL_SSLVERSION_DEFAULT, "", "Use SSL is off: the TLS type does not apply", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Plan p = planCheck(c.settings);
        EXPECT_EQ(p.problem, c.problem);
        EXPECT_EQ(p.note, c.note);
        EXPECT_EQ(p.obsolete, c.obsolete);
        if (*c.problem) {
            EXPECT_FALSE(p.attempt);
            continue;
        }
        ASSERT_TRUE(p.attempt);
        EXPECT_EQ(p.attempt->url(), c.url);
        EXPECT_EQ(p.attempt->useSslLevel(), c.useSsl);
        EXPECT_EQ(p.attempt->sslVersionOption(), c.sslVersion);
        EXPECT_EQ(p.attempt->cipherList(), c.ciphers);
        EXPECT_TRUE(p.attempt->verify);
    }
    ServerSettings none;
    EXPECT_EQ(planCheck(none).problem, "no server name");
    ServerSettings v6 = settings(false, "1", "0", "25");
    v6.host = " ::1 ";
    EXPECT_EQ(planCheck(v6).attempt->url(), "smtp://[::1]:25");
    for (const char* notAHost : {"mail.example.com:587", "user@mail.example.com", "mail.example.com/x", "a b"}) {
        ServerSettings h = settings(false, "1", "0", "25");
        h.host = notAHost;
        EXPECT_EQ(planCheck(h).problem, "server name \"" + std::string(notAHost) + "\" is not a host name");
    }
}

TEST(MailPlan, CredentialsOnlyWithAuthenticationAndProbesWithout)
{
    ServerSettings s = settings(true, "3", "2");
    s.username = "u";
    s.password = "p";
    EXPECT_FALSE(planCheck(s).attempt->authenticate);
    EXPECT_EQ(planCheck(s).attempt->password, "");
    s.smtpAuth = true;
    const Attempt a = *planCheck(s).attempt;
    EXPECT_TRUE(a.authenticate);
    EXPECT_EQ(a.password, "p");
    const Attempt probe = versionProbe(a, 2);
    EXPECT_FALSE(probe.authenticate);
    EXPECT_EQ(probe.password, "");
    EXPECT_FALSE(probe.verify);
    EXPECT_EQ(probe.sslVersionOption(), long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
    EXPECT_EQ(probe.useSslLevel(), CURLUSESSL_ALL);
    // The longer dialogue goes first when not all attempts run at once.
    EXPECT_GT(expectedRoundTrips(a), expectedRoundTrips(*planCheck(settings(true, "3", "1")).attempt));
    EXPECT_GT(expectedRoundTrips(*planCheck(settings(true, "3", "1")).attempt),
              expectedRoundTrips(*planCheck(settings(false, "3", "1")).attempt));
}

TEST(MailPlan, CompaniesMakingTheSameAttemptShareOneCheck)
{
    auto company = [](int e, ServerSettings s) { return Company{e, "c" + std::to_string(e), std::move(s)}; };
    ServerSettings authed = settings(true, "1", "2");
    authed.smtpAuth = true;
    authed.username = "u";
    authed.password = "p";
    ServerSettings otherPassword = authed;
    otherPassword.password = "q";
    ServerSettings unusedCredentials = settings(false, "1", "0");
    unusedCredentials.password = "ignored";
    const std::vector<Company> companies{
        company(1, authed),        company(2, otherPassword), company(3, authed),
        company(4, settings(false, "1", "0")), company(5, unusedCredentials),  // no auth: the same attempt
        company(6, settings(false, "1", "0", "x")),  // not tried
        company(7, settings(false, "1", "0", "x")),
    };
    const auto groups = groupChecks(companies);
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].companies, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(groups[1].companies, (std::vector<std::size_t>{1}));
    EXPECT_EQ(groups[2].companies, (std::vector<std::size_t>{3, 4}));
    EXPECT_FALSE(groups[3].attempt);
    EXPECT_FALSE(groups[4].attempt);
}

Transcript transcript(int code, std::vector<std::string> replies, std::vector<std::string> commands,
                      std::string error = "")
{
    // In the order of a dialogue: the greeting, then each command and its reply.
    Transcript t;
    t.curlCode = code;
    for (std::size_t i = 0; i < std::max(replies.size(), commands.size() + 1); ++i) {
        if (i > 0 && i - 1 < commands.size())
            t.clientLines(commands[i - 1] + "\r\n");
        if (i < replies.size())
            t.serverLines(replies[i] + "\r\n");
    }
    t.errorText = std::move(error);
    t.connected = true;
    return t;
}

TEST(MailOutcome, CurlResultsReadAsWhatFailed)
{
    Attempt plain;
    Attempt tls10 = *planCheck(settings(true, "3", "2")).attempt;
    Attempt authed = plain;
    authed.authenticate = true;
    Attempt explicitTls = *planCheck(settings(true, "1", "3")).attempt;
    const std::vector<std::string> greeted{"220 hi"};
    struct Row {
        const char* name;
        Attempt attempt;
        Transcript t;
        std::optional<std::vector<int>> offered;
        bool ok;
        std::string text;
    };
    Transcript refused = transcript(CURLE_COULDNT_CONNECT, {}, {}, "Failed to connect");
    refused.osErrno = ECONNREFUSED;
    refused.connected = false;
    Transcript stalledGreeting = transcript(CURLE_OPERATION_TIMEDOUT, {}, {});
    stalledGreeting.stalled = true;
    Transcript stalledAfterEhlo = transcript(CURLE_OPERATION_TIMEDOUT, {"220 hi", "250 ok"}, {"EHLO", "NOOP"});
    stalledAfterEhlo.stalled = true;
    stalledAfterEhlo.replyBound = std::chrono::milliseconds(2500);
    Transcript connectTimeout = transcript(CURLE_OPERATION_TIMEDOUT, {}, {}, "Connection timed out");
    connectTimeout.connected = false;
    Transcript cancelled = transcript(CURLE_OK, {}, {});
    cancelled.cancelled = true;
    Transcript explicitPlain = transcript(CURLE_OK, greeted, {"EHLO", "NOOP", "QUIT"});
    const Row rows[] = {
        {"ok", plain, transcript(CURLE_OK, greeted, {"EHLO", "NOOP"}), {}, true, "OK"},
        {"explicit without STARTTLS", explicitTls, explicitPlain, {}, true, "OK, without TLS (STARTTLS not offered)"},
        {"auth asked, none offered", authed, transcript(CURLE_OK, greeted, {"EHLO", "NOOP"}), {}, false,
         "authentication not offered by the server"},
        {"name", plain, transcript(CURLE_COULDNT_RESOLVE_HOST, {}, {}), {}, false, "name not found"},
        {"refused", plain, refused, {}, false, "refused"},
        {"connect timeout", plain, connectTimeout, {}, false, "no answer (connect timed out)"},
        {"no greeting", plain, stalledGreeting, {}, false, "no greeting within 10 s"},
        {"no handshake", *planCheck(settings(true, "1", "1")).attempt, stalledGreeting, {}, false,
         "no answer to the TLS handshake within 10 s"},
        {"no answer to NOOP", plain, stalledAfterEhlo, {}, false, "no answer to NOOP within 2.5 s"},
        {"closed before greeting", plain, transcript(CURLE_GOT_NOTHING, {}, {}), {}, false,
         "no greeting (the server closed the connection)"},
        {"greeting refused", plain, transcript(CURLE_WEIRD_SERVER_REPLY, {"554 go away"}, {}), {}, false,
         "refused at the greeting: 554 go away"},
        // curl closes a refused dialogue with QUIT: never what the outcome names.
        {"greeting refused, then QUIT", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"554 5.3.2 go away", "221 bye"}, {"QUIT"}), {}, false,
         "refused at the greeting: 554 5.3.2 go away"},
        {"NOOP refused, then QUIT", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"220 hi", "250 ok", "550 5.7.1 \x1b]0;x\x07 no", "221 bye"},
                    {"EHLO", "NOOP", "QUIT"}),
         {}, false, "NOOP refused: 550 5.7.1 \x1b]0;x\x07 no"},
        {"EHLO refused, HELO too", plain,
         transcript(CURLE_REMOTE_ACCESS_DENIED, {"220 hi", "550 no ehlo", "550 no helo"}, {"EHLO", "HELO"}), {}, false,
         "EHLO and HELO refused: 550 no helo"},
        {"EHLO refused where TLS is required", tls10,
         transcript(CURLE_REMOTE_ACCESS_DENIED, {"220 hi", "554 5.7.1 no"}, {"EHLO"}), {}, false,
         "EHLO refused: 554 5.7.1 no"},
        {"421 and the connection closed", plain, transcript(CURLE_RECV_ERROR, {"220 hi", "421 4.3.2 busy"}, {"EHLO"}),
         {}, false, "EHLO refused: 421 4.3.2 busy"},
        {"a reply that is no refusal", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"220 hi", "250 ok", "354 what", "221 bye"}, {"EHLO", "NOOP", "QUIT"}),
         {}, false, "unexpected reply to NOOP: 354 what"},
        {"STARTTLS missing", tls10, transcript(CURLE_USE_SSL_FAILED, greeted, {"EHLO"}), {}, false,
         "STARTTLS not offered"},
        {"STARTTLS refused", tls10, transcript(CURLE_USE_SSL_FAILED, {"220 hi", "454 no"}, {"EHLO", "STARTTLS"}), {},
         false, "STARTTLS refused: 454 no"},
        {"TLS refused, versions known", tls10, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {"EHLO", "STARTTLS"}),
         std::vector<int>{2, 3}, false, "TLS 1.0 refused (the server offers TLS 1.2, TLS 1.3)"},
        {"TLS refused, only old versions", *planCheck(settings(true, "1", "1")).attempt,
         transcript(CURLE_SSL_CONNECT_ERROR, {}, {}), std::vector<int>{0, 1}, false,
         "TLS refused (the server offers only TLS 1.0, TLS 1.1, which current TLS libraries refuse by default)"},
        {"TLS refused, none", plain, transcript(CURLE_SSL_CONNECT_ERROR, {}, {}, "wrong version number"),
         std::vector<int>{}, false, "TLS refused (the server offers no TLS version: wrong version number)"},
        {"untrusted", plain,
         transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {}, "SSL certificate problem: self-signed certificate"), {},
         false, "certificate not trusted (self-signed certificate)"},
        {"name mismatch", plain,
         transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {},
                    "SSL: no alternative certificate subject name matches target host name 'x'"),
         {}, false,
         "certificate name mismatch (SSL: no alternative certificate subject name matches target host name 'x')"},
        {"login denied", authed,
         transcript(CURLE_LOGIN_DENIED, {"220 hi", "250 AUTH PLAIN", "334 ", "535 5.7.8 Bad credentials"},
                    {"EHLO", "AUTH", "(credentials)"}),
         {}, false, "authentication refused: 535 5.7.8 Bad credentials"},
        {"cancelled", plain, cancelled, {}, false, "cancelled"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome o = classify(r.attempt, r.t, r.offered);
        EXPECT_EQ(o.ok, r.ok);
        EXPECT_EQ(o.text, r.text);
    }
    EXPECT_TRUE(tlsRefused(tls10, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {})));
    EXPECT_FALSE(tlsRefused(plain, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {})));
}

TEST(MailOutcome, TranscriptKeepsServerLinesAndOnlyTheClientsCommandWords)
{
    Transcript t;
    t.serverLines("220 mail.test ESMTP\r\n");
    t.clientLines("EHLO box\r\n");
    t.serverLines("250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n");
    t.clientLines("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n");
    t.serverLines("334 VXNlcm5hbWU6\r\n");
    t.clientLines("c2VjcmV0\r\n");
    t.info("SSL connection using TLSv1.2 / ECDHE-RSA-AES128-GCM-SHA256\n");
    EXPECT_EQ(t.commands, (std::vector<std::string>{"EHLO", "AUTH", "(credentials)"}));
    EXPECT_EQ(t.lastReply(), "334 VXNlcm5hbWU6");
    ASSERT_EQ(t.dialogue.size(), 7u);
    EXPECT_EQ(t.dialogue[4].text, "AUTH");  // its argument is a credential
    EXPECT_FALSE(t.dialogue[4].fromServer);
    EXPECT_EQ(t.tlsVersion, "TLS 1.2");
    EXPECT_EQ(t.cipher, "ECDHE-RSA-AES128-GCM-SHA256");
    t.info("SSL connection using TLSv1 / ECDHE-ECDSA-AES256-SHA\n");
    EXPECT_EQ(t.tlsVersion, "TLS 1.0");
}

TEST(MailOutcome, WhatATranscriptKeepsOfAServerIsBounded)
{
    // A reply of endless lines: the last 200 of the dialogue are kept, and
    // the outcome says the reply was too long rather than waiting for its end.
    Transcript flood;
    flood.serverLines("220 hi\r\n");
    flood.clientLines("EHLO box\r\n");
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += "250-line " + std::to_string(i) + "\r\n";
    for (int i = 0; i < 100; ++i)
        flood.serverLines(chunk);
    EXPECT_EQ(flood.dialogue.size(), Transcript::kKeptLines);
    EXPECT_EQ(flood.droppedLines, 100000u + 2 - Transcript::kKeptLines);
    EXPECT_EQ(flood.dialogue.back().text, "250-line 999");
    EXPECT_EQ(flood.tooLong, "more than 200 lines");
    flood.curlCode = CURLE_WEIRD_SERVER_REPLY;
    EXPECT_EQ(classify(Attempt{}, flood).text, "reply too long to EHLO (more than 200 lines)");
    // Even when curl took it all.
    flood.curlCode = CURLE_OK;
    EXPECT_FALSE(classify(Attempt{}, flood).ok);

    // curl's own bound on a reply, which it reports without showing every line.
    Transcript curlBound;
    curlBound.serverLines("220 hi\r\n");
    curlBound.clientLines("EHLO box\r\n");
    curlBound.info("Too large response headers: 336207 > 307200\n");
    curlBound.clientLines("QUIT\r\n");
    curlBound.curlCode = CURLE_RECV_ERROR;
    EXPECT_EQ(classify(Attempt{}, curlBound).text, "reply too long to EHLO (more than 300 KB)");

    // 200 lines are a reply like any other.
    Transcript many;
    many.serverLines("220 hi\r\n");
    many.clientLines("EHLO box\r\n");
    for (int i = 0; i < 200; ++i)
        many.serverLines("250-x\r\n");
    EXPECT_EQ(many.tooLong, "");

    // One line of 100,000 characters is kept cut at 1,000 bytes, never inside a character.
    Transcript longLine;
    longLine.serverLines("220 " + std::string(995, 'x') + "\u00e9\u00e9\u00e9" + std::string(100000, 'y') + "\r\n");
    ASSERT_EQ(longLine.dialogue.size(), 1u);
    EXPECT_EQ(longLine.dialogue[0].text, "220 " + std::string(995, 'x'));
    EXPECT_EQ(longLine.dialogue[0].length, 4u + 995 + 6 + 100000);
    longLine.curlCode = CURLE_OK;
    EXPECT_EQ(classify(Attempt{}, longLine).text,
              "reply too long at the greeting (a line of more than 1000 characters)");
}

TEST(MailReport, TheDialogueShowsTheConversationAsVisibleTextWithoutThePassword)
{
    Transcript t;
    t.serverLines("220 mail.test \x1b[2J\x1b]0;owned\x07 \xff\xfe\r\n");
    t.clientLines("EHLO box\r\n");
    t.serverLines("250-mail.test\r\n250 AUTH PLAIN\r\n");
    t.clientLines("AUTH PLAIN AGFsaWNlAHMzY3JldC1Qdw==\r\n");
    t.serverLines("535 5.7.8 s3cret-Pw is wrong \xe2\x80\xae\r\n");
    t.clientLines("QUIT\r\n");
    t.serverLines("221 " + std::string(1500, 'z') + "\r\n");
    t.info("SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n");
    ResultRow row{7, "Marlowe \x1b[31mPrint", "127.0.0.1:2525", true, false, "authentication refused", "TLS 1.3",
                  "TLS_AES_256_GCM_SHA384", 0.2};
    const std::string text = dialogueText(row, &t, "alice", "s3cret-Pw");
    EXPECT_EQ(text,
              "Company 7 (Marlowe \\x1b[31mPrint), 127.0.0.1:2525\n"
              "Outcome: authentication refused\n"
              "TLS: TLS 1.3, TLS_AES_256_GCM_SHA384\n\n"
              "S: 220 mail.test \\x1b[2J\\x1b]0;owned\\x07 \xef\xbf\xbd\xef\xbf\xbd\n"
              "C: EHLO\n"
              "S: 250-mail.test\n"
              "S: 250 AUTH PLAIN\n"
              "C: AUTH\n"
              "S: 535 5.7.8 ***** is wrong \\u202e\n"
              "C: QUIT\n"
              "S: 221 " + std::string(996, 'z') + " ... (cut: more than 1000 characters)\n");
    EXPECT_TRUE(db::isUtf8(text));

    Transcript flood;
    for (int i = 0; i < 300; ++i)
        flood.serverLines("250-x\r\n");
    const std::string flooded = dialogueText(row, &flood, "", "");
    EXPECT_NE(flooded.find("(100 earlier lines not kept)\nS: 250-x\n"), std::string::npos);
    EXPECT_EQ(std::count(flooded.begin(), flooded.end(), '\n'), 4 + 1 + 200);

    row.outcome = "not checked: no server name";
    EXPECT_NE(dialogueText(row, nullptr, "", "").find("No conversation: the settings were not tried."),
              std::string::npos);
}

TEST(MailCompanies, NewSettingsAsTheCheckTriesThem)
{
    const ServerSettings s = serverSettings(sentValues({{"smtp_host", "relay.example"}, {"smtp_from", "a@b"},
                                              {"smtp_port", "587"}, {"smtp_username", "u"},
                                              {"smtp_password", "p"}, {"smtp_smtpauth", "True"},
                                              {"smtp_usessl", "False"}, {"smtp_tlstype", "2"}}));
    EXPECT_EQ(s.host, "relay.example");
    EXPECT_EQ(s.port, "587");
    EXPECT_TRUE(s.smtpAuth);
    EXPECT_FALSE(s.useSsl);
    EXPECT_EQ(s.sslType, std::nullopt);  // not sent: the column is NULL
    EXPECT_EQ(s.tlsType, "2");
    EXPECT_EQ(s.username, "u");
    EXPECT_EQ(s.password, "p");

    editing::CompanyPreview c;
    c.changes = {{"smtp_from", "a", "b", false}, {"smtp_subject", std::nullopt, "s", false}};
    EXPECT_FALSE(changesServerSettings(c));
    for (const char* name : {"smtp_host", "smtp_port", "smtp_usessl", "smtp_ssltype", "smtp_tlstype", "smtp_smtpauth",
                             "smtp_username", "smtp_password"}) {
        editing::CompanyPreview d = c;
        d.changes.push_back({name, "a", "b", false});
        EXPECT_TRUE(changesServerSettings(d)) << name;
    }
}

TEST(MailOutcome, CompanyOutcomeAndPasswordsKeptOut)
{
    Plan obsolete = planCheck(settings(true, "2", "1"));
    EXPECT_EQ(companyOutcome(obsolete, Outcome{true, "OK"}).text,
              "SSL 3 is obsolete: this company cannot send to any current server (with a current version: OK)");
    EXPECT_FALSE(companyOutcome(obsolete, Outcome{true, "OK"}).ok);
    Plan noted = planCheck(settings(true, std::nullopt, "1"));
    EXPECT_EQ(companyOutcome(noted, Outcome{true, "OK"}).text, "OK (no SSL type: tried as sslvTLSv1)");
    EXPECT_TRUE(companyOutcome(noted, Outcome{true, "OK"}).ok);
    Plan bad = planCheck(settings(false, "1", "0", "x"));
    EXPECT_EQ(companyOutcome(bad, std::nullopt).text, "not checked: port \"x\" is not a port number");

    // The password, its base64 and AUTH PLAIN's base64 of "\0alice\0secret".
    EXPECT_EQ(withoutPassword("535 secret c2VjcmV0 AGFsaWNlAHNlY3JldA== done", "alice", "secret"),
              "535 ***** ***** ***** done");
    EXPECT_EQ(withoutPassword("OK", "alice", "OK"), "OK");  // too short to tell from words
}

TEST(MailReport, FailedFirstInTabsCsvAndTheLog)
{
    std::vector<ResultRow> rows(3);
    rows[0] = {1, "One", "a:25", true, true, "OK", "TLS 1.3", "TLS_AES_256_GCM_SHA384", 0.5};
    rows[1] = {2, "Two, \"the second\"", "b:25", true, false, "refused", "", "", 0.01};
    rows[2] = {std::nullopt, "=cmd|'/c calc'!A0", "c:587", true, false, "line\tbreak\nhere \x1b]0;x\x07", "", "", 1.234};
    EXPECT_EQ(failedFirst(rows), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(tsvText(rows),
              "Company\tDescription\tServer\tOutcome\tTLS\tCipher\tTime\n"
              "2\tTwo, \"the second\"\tb:25\trefused\t\t\t0.01 s\n"
              "\t'=cmd|'/c calc'!A0\tc:587\tline\\x09break\\x0ahere \\x1b]0;x\\x07\t\t\t1.23 s\n"
              "1\tOne\ta:25\tOK\tTLS 1.3\tTLS_AES_256_GCM_SHA384\t0.50 s\n");
    EXPECT_EQ(csvText(rows),
              "Company,Description,Server,Outcome,TLS,Cipher,Time\r\n"
              "2,\"Two, \"\"the second\"\"\",b:25,refused,,,0.01 s\r\n"
              ",'=cmd|'/c calc'!A0,c:587,line\\x09break\\x0ahere \\x1b]0;x\\x07,,,1.23 s\r\n"
              "1,One,a:25,OK,TLS 1.3,TLS_AES_256_GCM_SHA384,0.50 s\r\n");
    EXPECT_EQ(logLine(rows[0]), "Mail server check, company 1 (One), a:25: OK; TLS 1.3 TLS_AES_256_GCM_SHA384; 0.50 s");
    EXPECT_EQ(logLine(rows[2]),
              "Mail server check, the editors' settings (=cmd|'/c calc'!A0), c:587: line\\x09break\\x0ahere \\x1b]0;x\\x07; 1.23 s");
}

}  // namespace
