// The mail-server check's plain pieces: settings to attempts, outcomes from
// curl's results, the known replies, what a session says after its login, the
// test message, the grouping and the texts.
#include "db/text_encoding.h"
#include "editing/write_back_preview.h"
#include "mail/addresses.h"
#include "mail/check_plan.h"
#include "mail/companies.h"
#include "mail/company_check.h"
#include "mail/known_replies.h"
#include "mail/outcome.h"
#include "mail/output_formats.h"
#include "mail/report.h"
#include "mail/session_dialogue.h"
#include "mail/test_message.h"

#include <QByteArray>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using namespace mail;

namespace {

// Builds settings for one fixed host. ssl and tls are the raw SSL type and TLS type texts, nullopt
// stands for a column with no value, and the port defaults to 587.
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

// One row of the plan table. An empty problem means planCheck must give an attempt with the listed
// url, curl options and cipher list; a non-empty problem means no attempt at all.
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
    // Or-ing curl's minimum and maximum flags pins the version to TLS 1.0 exactly. This is the
    // value sslVersionOption should give for SSL type 3, and for SSL types that are missing or
    // unknown.
    const long tls10 = long(CURL_SSLVERSION_TLSv1_0) | long(CURL_SSLVERSION_MAX_TLSv1_0);
    // With Use SSL on, TLS type 1 gives smtps, 2 requires STARTTLS, 3 tries it, and 0 or missing
    // stays plain. With Use SSL off every TLS type, even 9, stays plain and only adds a note. SSL
    // types 0 and 2 run at curl's default version with an obsolete warning, and an unknown SSL
    // type runs as type 3 with a note. An empty port gives 25, while text or 70000 is a problem.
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
        // *c.problem tests for a non-empty C string. A planning problem means no attempt, so the
        // attempt checks are skipped.
        if (*c.problem) {
            EXPECT_FALSE(p.attempt);
            continue;
        }
        ASSERT_TRUE(p.attempt);
        EXPECT_EQ(p.attempt->url(), c.url);
        EXPECT_EQ(p.attempt->useSslLevel(), c.useSsl);
        EXPECT_EQ(p.attempt->sslVersionOption(), c.sslVersion);
        EXPECT_EQ(p.attempt->cipherList(), c.ciphers);
        // Every planned attempt is expected to verify the certificate; versionProbe below is where
        // verify is seen off.
        EXPECT_TRUE(p.attempt->verify);
    }
    ServerSettings none;
    // Default-built settings have no host, which is a problem and not an attempt.
    EXPECT_EQ(planCheck(none).problem, "no server name");
    ServerSettings v6 = settings(false, "1", "0", "25");
    v6.host = " ::1 ";
    EXPECT_EQ(planCheck(v6).attempt->url(), "smtp://[::1]:25");
    // A port, user part, path or space inside the host is refused, so only a host name reaches the
    // url.
    for (const char* notAHost : {"mail.example.com:587", "user@mail.example.com", "mail.example.com/x", "a b"}) {
        ServerSettings h = settings(false, "1", "0", "25");
        h.host = notAHost;
        EXPECT_EQ(planCheck(h).problem, "server name \"" + std::string(notAHost) + "\" is not a host name");
    }
}

TEST(MailPlan, CredentialsOnlyWithAuthenticationOverTlsAndProbesWithout)
{
    // Explicit TLS goes on without STARTTLS, but never with a password.
    ServerSettings explicitAuth = settings(true, "1", "3");
    // Explicit TLS without a login only tries STARTTLS. Once a password would be sent, the level
    // becomes CURLUSESSL_ALL, so curl fails instead of sending the password in the clear.
    EXPECT_EQ(planCheck(explicitAuth).attempt->useSslLevel(), CURLUSESSL_TRY);
    explicitAuth.smtpAuth = true;
    explicitAuth.password = "pw";
    EXPECT_EQ(planCheck(explicitAuth).attempt->useSslLevel(), CURLUSESSL_ALL);
    // Without TLS the password is withheld: no credentials reach the attempt.
    for (const ServerSettings& clear : {settings(false, "1", "2"), settings(true, "1", "0")}) {
        ServerSettings c = clear;
        c.smtpAuth = true;
        c.username = "u";
        c.password = "secret";
        const Attempt a = *planCheck(c).attempt;
        EXPECT_FALSE(a.authenticate);
        EXPECT_TRUE(a.withheldPassword);
        EXPECT_EQ(a.password, "");
        // An attempt that does not log in has an empty mailbox key.
        EXPECT_EQ(a.mailbox(), "");
    }

    ServerSettings s = settings(true, "3", "2");
    s.username = "u";
    s.password = "p";
    // A user name and password without smtpAuth are not used: no login and no password in the
    // attempt.
    EXPECT_FALSE(planCheck(s).attempt->authenticate);
    EXPECT_EQ(planCheck(s).attempt->password, "");
    s.smtpAuth = true;
    s.username = "Alice@Example.COM";
    const Attempt a = *planCheck(s).attempt;
    EXPECT_TRUE(a.authenticate);
    EXPECT_EQ(a.password, "p");
    // One mailbox whatever the letter case; the server as host and port.
    EXPECT_EQ(a.mailbox(), "mail.example.com\x1f" "alice@example.com");
    EXPECT_EQ(a.server(), "mail.example.com:587");
    // versionProbe(a, 2) derives a handshake-only attempt pinned to TLS 1.2. It has no login, no
    // password and no certificate check, and TLS stays required.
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
    // Makes a company with entity e, the name "c" followed by e, and the given settings.
    auto company = [](int e, ServerSettings s) { return Company{e, "c" + std::to_string(e), std::move(s), {}}; };
    ServerSettings authed = settings(true, "1", "2");
    authed.smtpAuth = true;
    authed.username = "u";
    authed.password = "p";
    ServerSettings otherPassword = authed;
    otherPassword.password = "q";
    ServerSettings unusedCredentials = settings(false, "1", "0");
    unusedCredentials.password = "ignored";
    // 1 and 3 share every setting; 2 differs only by its password. 4 and 5 match once the password
    // that no login uses is dropped. Each company with an unreadable port ends up alone, without
    // an attempt, even when its settings match another's.
    const std::vector<Company> companies{
        company(1, authed),        company(2, otherPassword), company(3, authed),
        company(4, settings(false, "1", "0")), company(5, unusedCredentials),  // no auth: the same attempt
        company(6, settings(false, "1", "0", "x")),  // not tried
        company(7, settings(false, "1", "0", "x")),
    };
    const auto groups = groupChecks(companies);
    // Five groups in order of first appearance: the two password variants, the plain pair, and one
    // for each unplanned company.
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].companies, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(groups[1].companies, (std::vector<std::size_t>{1}));
    EXPECT_EQ(groups[2].companies, (std::vector<std::size_t>{3, 4}));
    EXPECT_FALSE(groups[3].attempt);
    EXPECT_FALSE(groups[4].attempt);
}

// Reply 0 is the greeting, and command i comes before reply i+1. For replies {"220 hi", "250 ok"}
// and commands {"EHLO", "NOOP"} the loop runs three times: the greeting; EHLO and 250 ok; then
// NOOP with no reply, as for a stalled NOOP.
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
    // Every transcript starts as connected; rows about a connect that never succeeded set it false
    // afterwards.
    t.connected = true;
    return t;
}

TEST(MailOutcome, CurlResultsReadAsWhatFailed)
{
    // plain is a default-built Attempt, and authed is the same attempt expecting a login.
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
        Probed probed;
        State state;
        std::string text;
    };
    Transcript refused = transcript(CURLE_COULDNT_CONNECT, {}, {}, "Failed to connect");
    // ECONNREFUSED with no connection is what the outcome reads as "refused".
    refused.osErrno = ECONNREFUSED;
    refused.connected = false;
    Transcript stalledGreeting = transcript(CURLE_OPERATION_TIMEDOUT, {}, {});
    // stalled with no reply at all means the greeting never came. With the EHLO reply present the
    // silence falls on NOOP, and a replyBound of 2500 ms is shown as "2.5 s".
    stalledGreeting.stalled = true;
    Transcript stalledAfterEhlo = transcript(CURLE_OPERATION_TIMEDOUT, {"220 hi", "250 ok"}, {"EHLO", "NOOP"});
    stalledAfterEhlo.stalled = true;
    stalledAfterEhlo.replyBound = std::chrono::milliseconds(2500);
    Transcript connectTimeout = transcript(CURLE_OPERATION_TIMEDOUT, {}, {}, "Connection timed out");
    // A connect timeout differs from a stalled greeting only in that connected is false.
    connectTimeout.connected = false;
    Transcript cancelled = transcript(CURLE_OK, {}, {});
    // A cancelled run is reported as cancelled even though curl returned CURLE_OK.
    cancelled.cancelled = true;
    Transcript explicitPlain = transcript(CURLE_OK, greeted, {"EHLO", "NOOP", "QUIT"});
    Attempt explicitAuth = explicitTls;
    explicitAuth.authenticate = true;
    Attempt implicitTls = *planCheck(settings(true, "1", "1")).attempt;
    implicitTls.host = "smtp.example";
    // A fixed clock keeps the expiry texts exact. now - 3 days - 60 s reads as "expired 3 days
    // ago".
    const std::int64_t now = 1'800'000'000;
    Certificate expired;
    expired.expires = now - 3 * 86400 - 60;
    // A name mismatch lists the certificate's subject name and alternative names, so the outcome
    // can say which host it was issued for.
    Transcript otherName = transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {},
                                      "SSL: no alternative certificate subject name matches target host name 'smtp.example'");
    otherName.certificate.subject = "CN = mail.other.example";
    otherName.certificate.altNames = "DNS:mail.other.example, DNS:other.example";
    Certificate notYet;
    // Expiry 400 days ahead: with Schannel's time-validity error, this reads as "not valid yet"
    // instead of "expired".
    notYet.expires = now + 400 * 86400;
    // curl with Schannel: its own words, and the certificate as curl reads it.
    auto schannel = [](const char* what, const char* subject = "", const char* issuer = "") {
        Transcript t = transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {}, std::string("schannel: ") + what);
        t.certificate.subject = subject;
        t.certificate.issuer = issuer;
        return t;
    };
    auto problem = [](const char* what) {
        // Builds a verification failure in curl's "SSL certificate problem:" wording, with the
        // detail appended.
        return transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {}, std::string("SSL certificate problem: ") + what);
    };
    // Each row gives the attempt, what curl recorded, any probe results and the expected state and
    // text. The text names the first step that failed and quotes the server's reply to it, never
    // the reply to curl's closing QUIT. Certificate errors in either wording map to the same plain
    // causes. Probed TLS versions are numbered 0 for TLS 1.0 through 3 for TLS 1.3, so {2, 3}
    // reads as TLS 1.2 and TLS 1.3.
    const Row rows[] = {
        {"ok", plain, transcript(CURLE_OK, greeted, {"EHLO", "NOOP"}), {}, State::Ok, "OK"},
        {"explicit without STARTTLS", explicitTls, explicitPlain, {}, State::Ok, "OK, without TLS (STARTTLS not offered)"},
        // With a password Explicit needs TLS: the password is not sent, and the row says why.
        {"explicit with a password, no STARTTLS", explicitAuth, transcript(CURLE_USE_SSL_FAILED, greeted, {"EHLO"}), {},
         State::Warning, "not tried: the password would travel unencrypted (the server offers no STARTTLS)"},
        {"explicit with a password, STARTTLS refused", explicitAuth,
         transcript(CURLE_USE_SSL_FAILED, {"220 hi", "454 4.7.0 TLS not available"}, {"EHLO", "STARTTLS"}), {},
         State::Warning, "not tried: the password would travel unencrypted (STARTTLS refused: 454 4.7.0 TLS not available)"},
        {"auth asked, none offered", authed, transcript(CURLE_OK, greeted, {"EHLO", "NOOP"}), {}, State::Failed,
         "authentication not offered by the server"},
        {"name", plain, transcript(CURLE_COULDNT_RESOLVE_HOST, {}, {}), {}, State::Failed, "name not found"},
        {"refused", plain, refused, {}, State::Failed, "refused"},
        {"connect timeout", plain, connectTimeout, {}, State::Failed, "no answer (connect timed out)"},
        {"no greeting", plain, stalledGreeting, {}, State::Failed, "no greeting within 10 s"},
        {"no handshake", *planCheck(settings(true, "1", "1")).attempt, stalledGreeting, {}, State::Failed,
         "no answer to the TLS handshake within 10 s"},
        {"no answer to NOOP", plain, stalledAfterEhlo, {}, State::Failed, "no answer to NOOP within 2.5 s"},
        {"closed before greeting", plain, transcript(CURLE_GOT_NOTHING, {}, {}), {}, State::Failed,
         "no greeting (the server closed the connection)"},
        {"greeting refused", plain, transcript(CURLE_WEIRD_SERVER_REPLY, {"554 go away"}, {}), {}, State::Failed,
         "refused at the greeting: 554 go away"},
        // curl closes a refused dialogue with QUIT: never what the outcome names.
        {"greeting refused, then QUIT", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"554 5.3.2 go away", "221 bye"}, {"QUIT"}), {}, State::Failed,
         "refused at the greeting: 554 5.3.2 go away"},
        {"NOOP refused, then QUIT", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"220 hi", "250 ok", "550 5.7.1 \x1b]0;x\x07 no", "221 bye"},
                    {"EHLO", "NOOP", "QUIT"}),
         {}, State::Failed, "NOOP refused: 550 5.7.1 \x1b]0;x\x07 no"},
        {"EHLO refused, HELO too", plain,
         transcript(CURLE_REMOTE_ACCESS_DENIED, {"220 hi", "550 no ehlo", "550 no helo"}, {"EHLO", "HELO"}), {}, State::Failed,
         "EHLO and HELO refused: 550 no helo"},
        {"EHLO refused where TLS is required", tls10,
         transcript(CURLE_REMOTE_ACCESS_DENIED, {"220 hi", "554 5.7.1 no"}, {"EHLO"}), {}, State::Failed,
         "EHLO refused: 554 5.7.1 no"},
        {"421 and the connection closed", plain, transcript(CURLE_RECV_ERROR, {"220 hi", "421 4.3.2 busy"}, {"EHLO"}),
         {}, State::Failed, "EHLO refused: 421 4.3.2 busy"},
        {"a reply that is no refusal", plain,
         transcript(CURLE_WEIRD_SERVER_REPLY, {"220 hi", "250 ok", "354 what", "221 bye"}, {"EHLO", "NOOP", "QUIT"}),
         {}, State::Failed, "unexpected reply to NOOP: 354 what"},
        {"STARTTLS missing", tls10, transcript(CURLE_USE_SSL_FAILED, greeted, {"EHLO"}), {}, State::Failed,
         "STARTTLS not offered"},
        {"STARTTLS refused", tls10, transcript(CURLE_USE_SSL_FAILED, {"220 hi", "454 no"}, {"EHLO", "STARTTLS"}), {},
         State::Failed, "STARTTLS refused: 454 no"},
        {"TLS refused, versions known", tls10, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {"EHLO", "STARTTLS"}),
         Probed{std::vector<int>{2, 3}, std::nullopt}, State::Failed, "TLS 1.0 refused (the server offers TLS 1.2, TLS 1.3)"},
        {"TLS refused, only old versions", *planCheck(settings(true, "1", "1")).attempt,
         transcript(CURLE_SSL_CONNECT_ERROR, {}, {}), Probed{std::vector<int>{0, 1}, std::nullopt}, State::Failed,
         "TLS refused (the server offers only TLS 1.0, TLS 1.1, which current TLS libraries refuse by default)"},
        {"TLS refused, none", plain, transcript(CURLE_SSL_CONNECT_ERROR, {}, {}, "wrong version number"),
         Probed{std::vector<int>{}, std::nullopt}, State::Failed, "TLS refused (the server offers no TLS version: wrong version number)"},
        // Certificates in plain words.
        {"self-signed", implicitTls, problem("self-signed certificate"), {}, State::Failed,
         "certificate not trusted: self-signed"},
        {"an authority not trusted", implicitTls, problem("unable to get local issuer certificate"), {}, State::Failed,
         "certificate not trusted: signed by an authority this computer does not trust"},
        {"a root in the chain not trusted", implicitTls, problem("self-signed certificate in certificate chain"), {},
         State::Failed, "certificate not trusted: signed by an authority this computer does not trust"},
        {"expired, its date probed", implicitTls, problem("certificate has expired"), {std::nullopt, expired},
         State::Failed, "certificate not trusted: expired 3 days ago"},
        {"expired, no date", implicitTls, problem("certificate has expired"), {}, State::Failed,
         "certificate not trusted: expired"},
        // The same as Schannel (Windows) says them.
        {"self-signed, Schannel", implicitTls, schannel("CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
                                                        "CN=127.0.0.1", "CN=127.0.0.1"),
         {}, State::Failed, "certificate not trusted: self-signed"},
        {"a root not trusted, Schannel", implicitTls,
         schannel("CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT", "CN=127.0.0.1", "CN=Their CA"), {},
         State::Failed, "certificate not trusted: signed by an authority this computer does not trust"},
        {"an authority not trusted, Schannel", implicitTls,
         schannel("CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN", "CN=127.0.0.1", "CN=Unknown"), {},
         State::Failed, "certificate not trusted: signed by an authority this computer does not trust"},
        {"expired, Schannel", implicitTls, schannel("CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID"),
         {std::nullopt, expired}, State::Failed, "certificate not trusted: expired 3 days ago"},
        {"not valid yet, Schannel", implicitTls,
         schannel("CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID"), {std::nullopt, notYet},
         State::Failed, "certificate not trusted: not valid yet"},
        {"for another name, Schannel", implicitTls,
         schannel("CertGetNameString() failed to match connection hostname (smtp.example) against server certificate "
                  "names",
                  "CN=mail.other.example", "CN=Mail check test authority"),
         {}, State::Failed, "certificate name mismatch: the certificate is for mail.other.example, not smtp.example"},
        {"another reason", implicitTls, problem("certificate revoked"), {}, State::Failed,
         "certificate not trusted (certificate revoked)"},
        {"for another name", implicitTls, otherName, {}, State::Failed,
         "certificate name mismatch: the certificate is for mail.other.example, other.example, not smtp.example"},
        {"name mismatch, no certificate", plain,
         transcript(CURLE_PEER_FAILED_VERIFICATION, {}, {},
                    "SSL: no alternative certificate subject name matches target host name 'x'"),
         {}, State::Failed,
         "certificate name mismatch (SSL: no alternative certificate subject name matches target host name 'x')"},
        // A known reply: its cause and what to do before the server's words.
        {"login denied", authed,
         transcript(CURLE_LOGIN_DENIED, {"220 hi", "250 AUTH PLAIN", "334 ", "535 5.7.8 Bad credentials"},
                    {"EHLO", "AUTH", "(credentials)"}),
         {}, State::Failed,
         "authentication refused: the server does not take this user name and password: check both; a changed or "
         "expired password is the usual cause (535 5.7.8 Bad credentials)"},
        {"login denied, unknown reply", authed,
         transcript(CURLE_LOGIN_DENIED, {"220 hi", "250 AUTH PLAIN", "535 no"}, {"EHLO", "AUTH"}), {}, State::Failed,
         "authentication refused: 535 no"},
        {"cancelled", plain, cancelled, {}, State::Failed, "cancelled"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // classify takes the attempt, the transcript, the probe results and the clock, and returns
        // the state and the row's text.
        const Outcome o = classify(r.attempt, r.t, r.probed, now);
        EXPECT_EQ(o.state, r.state);
        EXPECT_EQ(o.text, r.text);
    }
    // What a scheduler acts on: the step, the reply, and whether a later try may pass.
    const Outcome stalled = classify(plain, stalledAfterEhlo);
    EXPECT_EQ(stalled.stage, Stage::None);  // NOOP is no step of the envelope
    EXPECT_TRUE(stalled.temporary);
    // A 421 after EHLO is temporary and keeps the raw reply for a scheduler. A 535 at AUTH is
    // permanent, and its cause comes from the known replies.
    const Outcome busy = classify(plain, transcript(CURLE_RECV_ERROR, {"220 hi", "421 4.3.2 busy"}, {"EHLO"}));
    EXPECT_EQ(busy.stage, Stage::Ehlo);
    EXPECT_EQ(busy.reply, "421 4.3.2 busy");
    EXPECT_TRUE(busy.temporary);
    const Outcome denied = classify(authed, transcript(CURLE_LOGIN_DENIED, {"220 hi", "535 5.7.8 no"}, {"AUTH"}));
    EXPECT_EQ(denied.stage, Stage::Auth);
    EXPECT_FALSE(denied.temporary);
    EXPECT_EQ(denied.cause.substr(0, 30), "the server does not take this ");
    // The same handshake error counts as a TLS refusal only for an attempt that asked for TLS.
    EXPECT_TRUE(tlsRefused(tls10, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {})));
    EXPECT_FALSE(tlsRefused(plain, transcript(CURLE_SSL_CONNECT_ERROR, greeted, {})));
}

TEST(MailOutcome, TranscriptKeepsServerLinesAndOnlyTheClientsCommandWords)
{
    // Server lines are kept whole. Client lines keep only their command word, and the line after
    // AUTH is stored as "(credentials)", so neither a password nor its encoding reaches the
    // transcript.
    Transcript t;
    t.serverLines("220 mail.test ESMTP\r\n");
    t.clientLines("EHLO box\r\n");
    t.serverLines("250-mail.test\r\n250 AUTH PLAIN LOGIN\r\n");
    t.clientLines("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n");
    t.serverLines("334 VXNlcm5hbWU6\r\n");
    t.clientLines("c2VjcmV0\r\n");
    // Info lines are not dialogue lines, but they set the TLS version and cipher. TLSv1.2 is shown
    // as "TLS 1.2", and a bare TLSv1 as "TLS 1.0".
    t.info("SSL connection using TLSv1.2 / ECDHE-RSA-AES128-GCM-SHA256\n");
    EXPECT_EQ(t.commands, (std::vector<std::string>{"EHLO", "AUTH", "(credentials)"}));
    EXPECT_EQ(t.lastReply(), "334 VXNlcm5hbWU6");
    // Each line of a multi-line reply counts separately: 1 greeting + EHLO + 2 reply lines + AUTH
    // + 334 + credentials = 7.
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
    // tooLong is set once one reply passes 200 lines, without waiting for a final line.
    EXPECT_EQ(flood.tooLong, "more than 200 lines");
    flood.curlCode = CURLE_WEIRD_SERVER_REPLY;
    // The overflow is named with the command it answered.
    EXPECT_EQ(classify(Attempt{}, flood).text, "reply too long to EHLO (more than 200 lines)");
    // Even when curl took it all.
    flood.curlCode = CURLE_OK;
    // A reply that overflowed is never ok, whatever curl returned.
    EXPECT_FALSE(classify(Attempt{}, flood).ok());

    // curl's own bound on a reply, which it reports without showing every line.
    Transcript curlBound;
    curlBound.serverLines("220 hi\r\n");
    curlBound.clientLines("EHLO box\r\n");
    // curl's own response limit arrives as an info line. Its 307200 bytes are shown as 300 KB
    // (307200 / 1024 = 300).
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
    // The bound counts the lines of one reply, and exactly 200 is within it.
    EXPECT_EQ(many.tooLong, "");

    // One line of 100,000 characters is kept cut at 1,000 bytes, never inside a character.
    Transcript longLine;
    // "220 " plus 995 x's fills 999 bytes. The first é takes two bytes and would reach byte 1001,
    // so the cut drops it whole and keeps 999.
    longLine.serverLines("220 " + std::string(995, 'x') + "\u00e9\u00e9\u00e9" + std::string(100000, 'y') + "\r\n");
    ASSERT_EQ(longLine.dialogue.size(), 1u);
    EXPECT_EQ(longLine.dialogue[0].text, "220 " + std::string(995, 'x'));
    // length keeps the full received size: 4 + 995 + three two-byte characters (6) + 100000.
    EXPECT_EQ(longLine.dialogue[0].length, 4u + 995 + 6 + 100000);
    longLine.curlCode = CURLE_OK;
    EXPECT_EQ(classify(Attempt{}, longLine).text,
              "reply too long at the greeting (a line of more than 1000 characters)");
}

// Builds a finished result row. An entity of nullopt stands for the editors' settings instead of a
// company, as logLine shows below.
ResultRow row(std::optional<std::int32_t> entity, std::string description, std::string server, State state,
              std::string outcome, std::string tls = "", std::string cipher = "", double seconds = 0)
{
    ResultRow r;
    r.entity = entity;
    r.description = std::move(description);
    r.server = std::move(server);
    r.done = true;
    r.state = state;
    r.outcome = std::move(outcome);
    r.tls = std::move(tls);
    r.cipher = std::move(cipher);
    r.seconds = seconds;
    return r;
}

TEST(MailReport, TheDialogueShowsTheConversationAsVisibleTextWithoutThePassword)
{
    Transcript t;
    // Escape and control bytes are shown as \x1b-style text, and each byte that is not UTF-8
    // becomes the replacement character, so the dialogue is printable UTF-8.
    t.serverLines("220 mail.test \x1b[2J\x1b]0;owned\x07 \xff\xfe\r\n");
    t.clientLines("EHLO box\r\n");
    t.serverLines("250-mail.test\r\n250 AUTH PLAIN\r\n");
    t.clientLines("AUTH PLAIN AGFsaWNlAHMzY3JldC1Qdw==\r\n");
    t.serverLines("535 5.7.8 s3cret-Pw is wrong \xe2\x80\xae\r\n");
    t.clientLines("QUIT\r\n");
    // A 1500-character line is cut at 1000: "221 " plus 996 z's, followed by a note about the cut.
    t.serverLines("221 " + std::string(1500, 'z') + "\r\n");
    t.info("SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n");
    ResultRow r = row(7, "Marlowe \x1b[31mPrint", "127.0.0.1:2525", State::Failed, "authentication refused", "TLS 1.3",
                      "TLS_AES_256_GCM_SHA384", 0.2);
    r.certificate.subject = "CN = mail.test";
    r.certificate.issuer = "CN = Test \x1b[2J CA";
    // Days left round up, so 5 days less 30 s still reads as 5 days left.
    r.certificate.expires = 1'800'000'000 + 5 * 86400 - 30;
    r.checkedAt = 1'800'000'000;
    // Takes the row, its transcript parts in order, and the user name and password to mask.
    const std::string text = dialogueText(r, {&t}, "alice", "s3cret-Pw");
    EXPECT_EQ(text,
              "Company 7 (Marlowe \\x1b[31mPrint), 127.0.0.1:2525\n"
              "Outcome: authentication refused\n"
              "State: Failed\n"
              "TLS: TLS 1.3, TLS_AES_256_GCM_SHA384\n"
              "Certificate: CN = mail.test; issuer CN = Test \\x1b[2J CA; expires 2027-01-20 (5 days left)\n\n"
              "S: 220 mail.test \\x1b[2J\\x1b]0;owned\\x07 \xef\xbf\xbd\xef\xbf\xbd\n"
              "C: EHLO\n"
              "S: 250-mail.test\n"
              "S: 250 AUTH PLAIN\n"
              "C: AUTH\n"
              "S: 535 5.7.8 ***** is wrong \\u202e\n"
              "C: QUIT\n"
              "S: 221 " + std::string(996, 'z') + " ... (cut: more than 1000 characters)\n");
    EXPECT_TRUE(db::isUtf8(text));

    // A shared login, the company's own commands, the closing QUIT: in that order.
    Transcript own, closing;
    own.clientLines("MAIL FROM:<a@b.example>\r\n");
    own.serverLines("250 2.1.0 OK\r\n");
    closing.clientLines("QUIT\r\n");
    closing.serverLines("221 bye\r\n");
    // A null part adds no lines, so the company's own commands follow the header's blank line
    // directly, and the closing QUIT follows them.
    const std::string parts = dialogueText(r, {nullptr, &own, &closing}, "", "");
    EXPECT_NE(parts.find("\n\nC: MAIL\nS: 250 2.1.0 OK\nC: QUIT\nS: 221 bye\n"), std::string::npos) << parts;

    Transcript flood;
    for (int i = 0; i < 300; ++i)
        flood.serverLines("250-x\r\n");
    // 300 lines keep the last 200. The text holds the 5 newlines before the conversation, one note
    // for the 100 dropped lines, and 200 lines.
    const std::string flooded = dialogueText(row(1, "", "x:25", State::Failed, "x"), {&flood}, "", "");
    EXPECT_NE(flooded.find("(100 earlier lines not kept)\nS: 250-x\n"), std::string::npos);
    EXPECT_EQ(std::count(flooded.begin(), flooded.end(), '\n'), 5 + 1 + 200);

    // With only a null part and a "not checked" outcome, the text says no conversation took place.
    r.outcome = "not checked: no server name";
    EXPECT_NE(dialogueText(r, {nullptr}, "", "").find("No conversation: the settings were not tried."),
              std::string::npos);
}

TEST(MailCompanies, NewSettingsAsTheCheckTriesThem)
{
    // Only the values given are set: smtp_ssltype was not sent, so sslType stays nullopt. "True"
    // and "False" become booleans.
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
    // From and Subject edits leave the server settings alone. Each of the eight connection and
    // login columns below counts as a change.
    EXPECT_FALSE(changesServerSettings(c));
    for (const char* name : {"smtp_host", "smtp_port", "smtp_usessl", "smtp_ssltype", "smtp_tlstype", "smtp_smtpauth",
                             "smtp_username", "smtp_password"}) {
        editing::CompanyPreview d = c;
        d.changes.push_back({name, "a", "b", false});
        EXPECT_TRUE(changesServerSettings(d)) << name;
    }
}

TEST(MailOutcome, CompanyOutcomeWarningsAndPasswordsKeptOut)
{
    // SSL type 2 is obsolete. A pass at a current version is reported in brackets, but the company
    // is not ok.
    Plan obsolete = planCheck(settings(true, "2", "1"));
    EXPECT_EQ(companyOutcome(obsolete, passed()).text,
              "SSL 3 is obsolete: this company cannot send to any current server (with a current version: OK)");
    EXPECT_FALSE(companyOutcome(obsolete, passed()).ok());
    // A missing SSL type tried as sslvTLSv1 still passes, with the note in brackets.
    Plan noted = planCheck(settings(true, std::nullopt, "1"));
    EXPECT_EQ(companyOutcome(noted, passed()).text, "OK (no SSL type: tried as sslvTLSv1)");
    EXPECT_TRUE(companyOutcome(noted, passed()).ok());
    Plan bad = planCheck(settings(false, "1", "0", "x"));
    // Settings that could not be planned give a "not checked" text carrying the planning problem.
    EXPECT_EQ(companyOutcome(bad, std::nullopt).text, "not checked: port \"x\" is not a port number");

    // Warnings make a pass amber; a failure stays what it is.
    const Outcome warned = withWarnings(passed(), {"a", "b"});
    // Warnings join the text with "; " and turn Ok into Warning; an empty list leaves Ok, and a
    // failure keeps its own text.
    EXPECT_EQ(warned.state, State::Warning);
    EXPECT_EQ(warned.text, "OK; a; b");
    EXPECT_EQ(withWarnings(passed(), {}).state, State::Ok);
    EXPECT_EQ(withWarnings(failed("refused"), {"a"}).text, "refused");

    // The password, its base64 and AUTH PLAIN's base64 of "\0alice\0secret".
    EXPECT_EQ(withoutPassword("535 secret c2VjcmV0 AGFsaWNlAHNlY3JldA== done", "alice", "secret"),
              "535 ***** ***** ***** done");
    EXPECT_EQ(withoutPassword("OK", "alice", "OK"), "OK");  // too short to tell from words
}

TEST(MailReport, FailedFirstThenWarnedInTabsCsvAndTheLog)
{
    // The third row has no company, a description starting with "=", and a tab, a newline and
    // escape bytes in its outcome.
    std::vector<ResultRow> rows{
        row(1, "One", "a:25", State::Ok, "OK", "TLS 1.3", "TLS_AES_256_GCM_SHA384", 0.5),
        row(2, "Two, \"the second\"", "b:25", State::Failed, "refused", "", "", 0.01),
        row(std::nullopt, "=cmd|'/c calc'!A0", "c:587", State::Failed, "line\tbreak\nhere \x1b]0;x\x07", "", "", 1.234),
        row(4, "Four", "d:25", State::Warning, "OK; no From address: the sender was not tried"),
    };
    rows[0].certificate = {"CN = a", "CN = CA", "", 1'800'000'000 + 40 * 86400};
    rows[0].checkedAt = 1'800'000'000;
    // Failed rows come first in their own order, then Warning, then OK, giving indices 1, 2, 3, 0.
    EXPECT_EQ(failedFirst(rows), (std::vector<std::size_t>{1, 2, 3, 0}));
    // Tab, LF and escape inside a field become \x09, \x0a and \x1b, so each row stays one line of
    // fixed columns. A field starting with "=" gets a leading quote, and times show two decimals:
    // 1.234 gives 1.23 s.
    EXPECT_EQ(tsvText(rows),
              "Company\tDescription\tServer\tState\tOutcome\tTLS\tCipher\tCertificate\tTime\tDelivery\n"
              "2\tTwo, \"the second\"\tb:25\tFailed\trefused\t\t\t\t0.01 s\t\n"
              "\t'=cmd|'/c calc'!A0\tc:587\tFailed\tline\\x09break\\x0ahere \\x1b]0;x\\x07\t\t\t\t1.23 s\t\n"
              "4\tFour\td:25\tWarning\tOK; no From address: the sender was not tried\t\t\t\t0.00 s\t\n"
              "1\tOne\ta:25\tOK\tOK\tTLS 1.3\tTLS_AES_256_GCM_SHA384\tCN = a; issuer CN = CA; expires 2027-02-24 (40 "
              "days left)\t0.50 s\t\n");
    // CSV quotes a field holding a comma or quote and doubles inner quotes. Rows end in CRLF, with
    // three more empty columns than the TSV.
    EXPECT_EQ(csvText(rows),
              "Company,Description,Server,State,Outcome,TLS,Cipher,Certificate,Time,Delivery,SPF,DMARC,DKIM\r\n"
              "2,\"Two, \"\"the second\"\"\",b:25,Failed,refused,,,,0.01 s,,,,\r\n"
              ",'=cmd|'/c calc'!A0,c:587,Failed,line\\x09break\\x0ahere \\x1b]0;x\\x07,,,,1.23 s,,,,\r\n"
              "4,Four,d:25,Warning,OK; no From address: the sender was not tried,,,,0.00 s,,,,\r\n"
              "1,One,a:25,OK,OK,TLS 1.3,TLS_AES_256_GCM_SHA384,CN = a; issuer CN = CA; expires 2027-02-24 (40 days "
              "left),0.50 s,,,,\r\n");
    // The log line leaves out empty parts; the certificate is not in it.
    EXPECT_EQ(logLine(rows[0]), "Mail server check, company 1 (One), a:25: OK; TLS 1.3 TLS_AES_256_GCM_SHA384; 0.50 s");
    EXPECT_EQ(logLine(rows[2]),
              "Mail server check, the editors' settings (=cmd|'/c calc'!A0), c:587: line\\x09break\\x0ahere \\x1b]0;x\\x07; 1.23 s");
}

TEST(MailKnownReplies, EachKnownReplyGivesItsCauseAndAnUnknownOneKeepsTheServersWords)
{
    // A known reply is matched on its step, its code and enhanced code and, where several replies
    // share those, its text. The same 550 5.1.1 at AUTH, or a 554 5.7.1 without relay wording, is
    // unknown.
    const struct {
        const char* reply;
        Stage stage;
        const char* cause;  // its start; "" for an unknown reply
    } cases[] = {
        {"535 5.7.139 Authentication unsuccessful, basic authentication is disabled. [AM0PR]", Stage::Auth,
         "Microsoft 365 has basic authentication turned off for this mailbox or tenant: turn on authenticated SMTP"},
        {"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.", Stage::Auth,
         "Microsoft 365 has authenticated SMTP turned off for the whole tenant"},
        {"535 5.7.139 Authentication unsuccessful, user is locked by your organization's security defaults policy.",
         Stage::Auth, "Microsoft 365's security defaults block password logins"},
        {"535 5.7.139 Authentication unsuccessful, the request did not meet the criteria", Stage::Auth,
         "Microsoft 365 refuses a password login for this account"},
        {"550 5.7.30 Basic authentication is not supported for Client Submission.", Stage::Auth,
         "Microsoft 365 no longer takes a password login for sending"},
        {"550 5.7.60 SMTP; Client does not have permissions to send as this sender", Stage::Mail,
         "the mailbox that logged in may not send as this From address: give the mailbox the \"Send As\""},
        {"554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied", Stage::Data,
         "the mailbox that logged in may not send as this From address (Send As denied)"},
        {"554 5.7.1 <x@other.example>: Relay access denied", Stage::Rcpt, "the server refuses to relay"},
        {"550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain", Stage::Rcpt,
         "the server does not relay this mail to a domain it does not accept"},
        {"534-5.7.9 Application-specific password required.", Stage::Auth, "the account needs an app password"},
        {"535 5.7.8 Username and Password not accepted.", Stage::Auth,
         "the server does not take this user name and password"},
        {"421 4.7.66 TLS 1.0 and 1.1 are not supported. Please upgrade/update your client", Stage::Ehlo,
         "the server refuses TLS 1.0 and 1.1: set the SSL type to sslvSSLv23"},
        {"451 5.7.3 STARTTLS is required to send mail", Stage::Mail,
         "the server takes mail only over an encrypted session"},
        {"530 5.7.0 Must issue a STARTTLS command first", Stage::Mail,
         "the server takes mail only over an encrypted session"},
        {"530 5.7.0 Authentication Required", Stage::Mail, "the server takes mail only from senders that log in"},
        {"432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded", Stage::Mail,
         "the server takes no more sessions at once"},
        {"421 4.3.0 Temporary System Problem.  Try again later (10).", Stage::Connect,
         "the server cannot take mail now"},
        {"454 4.7.0 Too many login attempts, please try again later.", Stage::Auth,
         "the server has seen too many logins"},
        {"553 5.1.7 The address <x> is not a valid RFC-5321 address", Stage::Mail,
         "the server does not take this sender address"},
        {"550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown", Stage::Rcpt,
         "the server does not take this recipient address"},
        // Unknown: the same code at another step, another text, no enhanced code.
        {"550 5.1.1 unknown", Stage::Auth, ""},
        {"554 5.7.1 no service for you", Stage::Rcpt, ""},
        {"535 Authentication failed", Stage::Auth, ""},
        {"250 2.1.0 OK", Stage::Mail, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string cause = knownCause(c.reply, c.stage);
        // Compares only the start of the cause, up to the expected prefix's length. An empty
        // expectation also requires an empty cause.
        EXPECT_EQ(cause.substr(0, std::strlen(c.cause)), c.cause);
        if (!*c.cause)
            EXPECT_EQ(cause, "");
        // The outcome puts the cause before the server's own words.
        const Outcome o = refusal("refused", c.reply, c.stage);
        // With a cause the text is "what: cause (reply)", without one it is "what: reply";
        // temporary follows a leading 4.
        EXPECT_EQ(o.text, *c.cause ? "refused: " + cause + " (" + c.reply + ")" : "refused: " + std::string(c.reply));
        EXPECT_EQ(o.temporary, c.reply[0] == '4');
    }
    // An enhanced code needs a class digit of 2, 4 or 5, so "1.2.3" is dropped. "534-" with a
    // hyphen still yields its enhanced code, and a four-digit code such as 2500 gives 0.
    EXPECT_EQ(replyParts("535 5.7.139 text").code, 535);
    EXPECT_EQ(replyParts("535 5.7.139 text").enhanced, "5.7.139");
    EXPECT_EQ(replyParts("534-5.7.9 text").enhanced, "5.7.9");
    EXPECT_EQ(replyParts("250 OK").enhanced, "");
    EXPECT_EQ(replyParts("250 1.2.3 not a class").enhanced, "");
    EXPECT_EQ(replyParts("2500 x").code, 0);
    // A reply may be its code alone.
    EXPECT_EQ(replyParts("550").code, 550);
    EXPECT_EQ(replyParts("550").enhanced, "");
    EXPECT_EQ(refusal("sender refused", "550", Stage::Mail).text, "sender refused: 550");
    // throttled is true for these three codes, and false for 450 4.2.1.
    EXPECT_TRUE(throttled("432 4.3.2 x"));
    EXPECT_TRUE(throttled("421 4.3.0 x"));
    EXPECT_TRUE(throttled("454 4.7.0 x"));
    EXPECT_FALSE(throttled("450 4.2.1 x"));
}

TEST(MailAddresses, ControlCharactersAreNamedAndAddressesTold)
{
    // Positions count characters, not bytes: in "ä\nb" the LF is character 2 though it is byte 3.
    // NUL, CR/LF and other control characters, including U+0085 and U+2028, each get their own
    // wording.
    EXPECT_EQ(controlCharacterIn("a@b.example"), "");
    EXPECT_EQ(controlCharacterIn("Zoë <zoe@b.example>"), "");
    EXPECT_EQ(controlCharacterIn("a@b\r\nRCPT TO:<x@y>"), "a line break (CR at character 4)");
    EXPECT_EQ(controlCharacterIn("ä\nb"), "a line break (LF at character 2)");
    EXPECT_EQ(controlCharacterIn(std::string("a\0b", 3)), "a NUL character (at character 2)");
    EXPECT_EQ(controlCharacterIn("a\tb"), "a control character (U+0009 at character 2)");
    EXPECT_EQ(controlCharacterIn("a\xc2\x85"), "a control character (U+0085 at character 2)");
    EXPECT_EQ(controlCharacterIn("a\xe2\x80\xa8"), "a control character (U+2028 at character 2)");

    // Takes the part in angle brackets and trims spaces; brackets inside a quoted display name do
    // not count.
    EXPECT_EQ(addressPart(" Marlowe Printworks <print@marlowe.example> "), "print@marlowe.example");
    EXPECT_EQ(addressPart("\"Doe, <J>\" <j@d.example>"), "j@d.example");
    EXPECT_EQ(addressPart("j@d.example"), "j@d.example");
    // A quoted local part, an address literal and non-ASCII text are all accepted.
    for (const char* good : {"a@b.example", "first.last+tag@sub.b-c.example", "\"a b\"@c.example", "a@[127.0.0.1]",
                             "zoë@bücher.example"})
        EXPECT_TRUE(isAddress(good)) << good;
    // Empty parts, doubled or edge dots, spaces, brackets, commas, line breaks and a hyphen
    // opening the domain are all refused.
    for (const char* bad : {"", "a", "a@", "@b", "a@@b", "a b@c", "a@b c", "a@b>", "<a@b>", "a@b,c", "a..b@c",
                            ".a@b", "a@b..c", "a@b.", "a@b\r\n", "a@-b"})
        EXPECT_FALSE(isAddress(bad)) << bad;
    // Splits at ; and , outside quotes and drops empty entries, so a quoted "X, Y" stays one
    // entry.
    EXPECT_EQ(addressList("a@b; \"X, Y\" <c@d>,, e@f"),
              (std::vector<std::string>{"a@b", "\"X, Y\" <c@d>", "e@f"}));
    EXPECT_TRUE(isAddressList("a@b.example; Name <c@d.example>"));
    // One entry that is not an address fails the whole list, and a list of only blanks fails too.
    EXPECT_FALSE(isAddressList("a@b.example; nobody"));
    EXPECT_FALSE(isAddressList(" "));
}

// A session after its login, against a script of the server's replies:
// what was sent, and each job's outcome.
struct Said {
    std::vector<std::string> sent;  // each write, as sent
    std::vector<JobResult> results;
    // Whether the dialogue reached its end after the last reply or the end event.
    bool finished = false;
};

Said talk(std::vector<Job> jobs, const std::vector<std::string>& replies, std::vector<std::string> offered = {},
          std::optional<SessionDialogue::End> end = std::nullopt)
{
    // The login transcript carries only the EHLO keywords the server offered, such as PIPELINING
    // or SMTPUTF8. The dialogue reads them to decide how to write.
    Transcript login;
    login.ehloKeywords = std::move(offered);
    // 2500 ms is the reply bound, shown in texts as "2.5 s".
    SessionDialogue d(std::move(jobs), login, std::chrono::milliseconds(2500));
    Said said;
    std::string out = d.start();
    // Each non-empty text the dialogue returns counts as one write, recorded before the next reply
    // is fed in, so sent keeps the writes in order.
    for (const std::string& reply : replies) {
        if (!out.empty())
            said.sent.push_back(out);
        out = d.received(reply);
    }
    if (!out.empty())
        said.sent.push_back(out);
    // An end event, if given, arrives after the whole script, as a timeout or the server's close.
    if (end)
        d.ended(*end);
    said.finished = d.finished();
    said.results = d.results();
    return said;
}

Job envelope(std::string from, std::string to)
{
    // An envelope job with one sender and one recipient; Job's kind is left as it is
    // default-built.
    Job j;
    j.from = std::move(from);
    j.recipients = {std::move(to)};
    return j;
}

TEST(MailSession, EachCompanysSenderAndRecipientThenRsetAndNeverData)
{
    // Two companies over one login: the first passes, the second's sender is refused.
    const Said two = talk({envelope("a@x.example", "a@x.example"), envelope("b@y.example", "r@z.example")},
                          {"250 2.1.0 OK\r\n", "250 2.1.5 OK\r\n", "250 2.0.0 reset\r\n",
                           "550 5.7.60 SMTP; Client does not have permissions to send as this sender\r\n",
                           "221 2.0.0 bye\r\n"});
    EXPECT_EQ(two.sent, (std::vector<std::string>{"MAIL FROM:<a@x.example>\r\n", "RCPT TO:<a@x.example>\r\n",
                                                   "RSET\r\n", "MAIL FROM:<b@y.example>\r\n", "QUIT\r\n"}));
    EXPECT_TRUE(two.finished);
    ASSERT_EQ(two.results.size(), 2u);
    EXPECT_EQ(two.results[0].outcome.text, "OK");
    EXPECT_EQ(two.results[1].outcome.stage, Stage::Mail);
    EXPECT_TRUE(two.results[1].outcome.text.starts_with("sender refused: the mailbox that logged in may not send as"))
        << two.results[1].outcome.text;
    EXPECT_TRUE(two.results[1].outcome.text.ends_with(
        "(550 5.7.60 SMTP; Client does not have permissions to send as this sender)"));
    // Each job keeps its own lines: the command words, never the addresses.
    std::vector<std::string> first;
    // Each job's transcript holds only its own lines, rendered as "C: " or "S: " lines.
    for (const auto& l : two.results[0].transcript->dialogue)
        first.push_back((l.fromServer ? "S: " : "C: ") + l.text);
    EXPECT_EQ(first, (std::vector<std::string>{"C: MAIL", "S: 250 2.1.0 OK", "C: RCPT", "S: 250 2.1.5 OK", "C: RSET",
                                               "S: 250 2.0.0 reset"}));

    // A refused recipient: the transaction is reset before the next company.
    const Said relay = talk({envelope("a@x.example", "r@other.example"), Job{Job::Kind::Noop, "", {}, ""}},
                            {"250 OK\r\n", "554 5.7.1 <r@other.example>: Relay access denied\r\n", "250 OK\r\n",
                             "250 2.0.0 OK\r\n", "221 bye\r\n"});
    EXPECT_EQ(relay.sent, (std::vector<std::string>{"MAIL FROM:<a@x.example>\r\n", "RCPT TO:<r@other.example>\r\n",
                                                     "RSET\r\n", "NOOP\r\n", "QUIT\r\n"}));
    EXPECT_EQ(relay.results[0].outcome.stage, Stage::Rcpt);
    EXPECT_TRUE(relay.results[0].outcome.text.starts_with("recipient refused: the server refuses to relay"));
    EXPECT_EQ(relay.results[1].outcome.text, "OK");

    // Replies of several lines and lines split across reads.
    const Said split = talk({envelope("a@x.example", "a@x.example")},
                            {"25", "0-first\r\n250 second\r\n", "250 OK\r\n", "250 OK\r\n", "221 bye\r\n"});
    EXPECT_EQ(split.sent.size(), 4u);  // MAIL, RCPT, RSET, QUIT: the first read completed no reply
    EXPECT_EQ(split.results[0].outcome.text, "OK");

    // Replies of a code alone, as RFC 5321 allows: the session goes on.
    const Said bare = talk({envelope("a@x.example", "a@x.example"), envelope("b@x.example", "b@x.example")},
                          {"250\r\n", "250\r\n", "250\r\n", "550\r\n", "250\r\n", "221\r\n"});
    EXPECT_TRUE(bare.finished);
    ASSERT_EQ(bare.results.size(), 2u);
    EXPECT_EQ(bare.results[0].outcome.text, "OK");
    EXPECT_EQ(bare.results[1].outcome.text, "sender refused: 550");
}

TEST(MailSession, ASessionThatEndsEarlyLeavesTheRestNotChecked)
{
    const std::vector<Job> three{envelope("a@x.example", "a@x.example"), envelope("b@x.example", "b@x.example"),
                                 envelope("c@x.example", "c@x.example")};
    // 421: the server closes; no QUIT, the rest not checked, a later try may pass.
    const Said closing = talk(three, {"250 OK\r\n", "250 OK\r\n", "250 OK\r\n",
                                      "421 4.3.2 Service not available, closing transmission channel\r\n"});
    EXPECT_TRUE(closing.finished);
    EXPECT_EQ(closing.sent.back(), "MAIL FROM:<b@x.example>\r\n");
    EXPECT_EQ(closing.results[0].outcome.text, "OK");
    EXPECT_EQ(closing.results[1].outcome.text,
              "the server ended the session at MAIL: 421 4.3.2 Service not available, closing transmission channel");
    EXPECT_TRUE(closing.results[1].outcome.temporary);
    EXPECT_EQ(closing.results[2].outcome.text, "not checked: " + closing.results[1].outcome.text);
    EXPECT_FALSE(closing.results[2].outcome.ok());

    // Only MAIL's reply came before the timeout, so RCPT is the step without an answer; every
    // later job is not checked.
    const Said silent = talk(three, {"250 OK\r\n"}, {}, SessionDialogue::End::TimedOut);
    EXPECT_EQ(silent.results[0].outcome.text, "no answer to RCPT within 2.5 s");
    EXPECT_EQ(silent.results[0].outcome.stage, Stage::Rcpt);
    EXPECT_TRUE(silent.results[0].outcome.temporary);
    EXPECT_EQ(silent.results[2].outcome.text, "not checked: no answer to RCPT within 2.5 s");

    // Three 250s complete the first job's MAIL, RCPT and RSET. The close comes while the second's
    // MAIL waits, so that row names MAIL and is not temporary.
    const Said gone = talk(three, {"250 OK\r\n", "250 OK\r\n", "250 OK\r\n"}, {}, SessionDialogue::End::Closed);
    EXPECT_EQ(gone.results[1].outcome.text, "the server closed the connection after MAIL");
    EXPECT_FALSE(gone.results[1].outcome.temporary);

    // QUIT unanswered: nothing is lost.
    const Said quiet = talk({three[0]}, {"250 OK\r\n", "250 OK\r\n", "250 OK\r\n"}, {}, SessionDialogue::End::Closed);
    EXPECT_EQ(quiet.results[0].outcome.text, "OK");

    // A reply without end is not waited for.
    std::vector<std::string> flood(1, "250 OK\r\n");
    for (int i = 0; i < 300; ++i)
        flood.push_back("250-x\r\n");
    const Said flooded = talk({three[0]}, flood);
    EXPECT_TRUE(flooded.finished);
    EXPECT_EQ(flooded.results[0].outcome.text, "reply too long to RCPT (more than 200 lines)");
    EXPECT_LE(flooded.results[0].transcript->dialogue.size(), Transcript::kKeptLines);
    // 5000 bytes without a line end pass the 1000-character bound on MAIL's reply.
    const Said longLine = talk({three[0]}, {std::string(5000, 'x')});
    EXPECT_EQ(longLine.results[0].outcome.text, "reply too long to MAIL (a line of more than 1000 characters)");

    // An address that is no ASCII goes only where the server offers SMTPUTF8.
    EXPECT_EQ(talk({envelope("zoë@x.example", "a@x.example")}, {"221 bye\r\n"}).results[0].outcome.text,
              "not tried: an address is not ASCII and the server does not offer SMTPUTF8");
    EXPECT_EQ(talk({envelope("zoë@x.example", "a@x.example")}, {}, {"SMTPUTF8"}).sent.front(),
              "MAIL FROM:<zoë@x.example> SMTPUTF8\r\n");
}

TEST(MailSession, ATestMessageGoesDotStuffedAndTheFinalAnswerIsShown)
{
    Job message = envelope("a@x.example", "t@y.example");
    message.kind = Job::Kind::Message;
    message.recipients.push_back("bcc@y.example");
    message.message = "Subject: x\r\n\r\n.leading dot\r\nlast line";
    // Two recipients give two RCPTs. After 354 the message goes dot-stuffed, and the reply to it
    // is shown as "accepted:".
    const Said sent = talk({message}, {"250 OK\r\n", "250 OK\r\n", "250 OK\r\n", "354 go on\r\n",
                                       "250 2.0.0 OK <id> queued as 4XyZ\r\n", "221 bye\r\n"});
    // ".leading dot" gains a dot, and the last line, which has no line end, gets CRLF before the
    // closing dot.
    EXPECT_EQ(sent.sent, (std::vector<std::string>{"MAIL FROM:<a@x.example>\r\n", "RCPT TO:<t@y.example>\r\n",
                                                    "RCPT TO:<bcc@y.example>\r\n", "DATA\r\n",
                                                    "Subject: x\r\n\r\n..leading dot\r\nlast line\r\n.\r\n",
                                                    "QUIT\r\n"}));
    EXPECT_EQ(sent.results[0].outcome.text, "accepted: 250 2.0.0 OK <id> queued as 4XyZ");
    EXPECT_EQ(sent.results[0].outcome.state, State::Ok);

    // A refusal after the message is Stage::Data and uses the known cause for that reply.
    const Said refused = talk({message}, {"250 OK\r\n", "250 OK\r\n", "250 OK\r\n", "354 go on\r\n",
                                          "554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException\r\n"});
    EXPECT_EQ(refused.results[0].outcome.stage, Stage::Data);
    EXPECT_TRUE(refused.results[0].outcome.text.starts_with(
        "refused after the message: the mailbox that logged in may not send as this From address (Send As denied)"));
    // The BCC refused: no DATA, the transaction reset.
    const Said bcc = talk({message}, {"250 OK\r\n", "250 OK\r\n", "550 5.1.1 no such user\r\n", "250 OK\r\n"});
    EXPECT_EQ(bcc.sent, (std::vector<std::string>{"MAIL FROM:<a@x.example>\r\n", "RCPT TO:<t@y.example>\r\n",
                                                   "RCPT TO:<bcc@y.example>\r\n", "RSET\r\n", "QUIT\r\n"}));
    EXPECT_TRUE(bcc.results[0].outcome.text.starts_with("recipient refused (bcc@y.example): "));

    // LF, CRLF and a lone CR all become CRLF, each leading dot is doubled, and the end marker
    // follows. A line holding only "." becomes "..", so it is not read as the end.
    EXPECT_EQ(dotStuffed("a\n.b\r\n..c\rd"), "a\r\n..b\r\n...c\r\nd\r\n.\r\n");
    EXPECT_EQ(dotStuffed(".\r\n"), "..\r\n.\r\n");
}

TEST(MailSession, WhereTheServerPipelinesSeveralCompaniesGoInOneRoundTrip)
{
    // Two companies and QUIT in one write; their replies read in order. The
    // 503 that follows a refused sender is not what the row says.
    const std::vector<Job> two{envelope("a@x.example", "a@x.example"), envelope("b@y.example", "r@z.example")};
    // With PIPELINING, both jobs and QUIT go in one write, and the replies are matched in order.
    // The 503 to RCPT comes after the refused MAIL, and the 550 already decided that row.
    const Said piped = talk(two,
                            {"250 OK\r\n250 OK\r\n250 OK\r\n550 5.7.60 not yours\r\n503 5.5.1 need MAIL\r\n",
                             "250 OK\r\n221 bye\r\n"},
                            {"PIPELINING"});
    EXPECT_EQ(piped.sent, (std::vector<std::string>{"MAIL FROM:<a@x.example>\r\nRCPT TO:<a@x.example>\r\nRSET\r\n"
                                                     "MAIL FROM:<b@y.example>\r\nRCPT TO:<r@z.example>\r\nRSET\r\n"
                                                     "QUIT\r\n"}));
    EXPECT_TRUE(piped.finished);
    EXPECT_EQ(piped.results[0].outcome.text, "OK");
    EXPECT_TRUE(piped.results[1].outcome.text.starts_with("sender refused: the mailbox that logged in may not"));
    EXPECT_TRUE(piped.results[1].outcome.text.ends_with("(550 5.7.60 not yours)"));
    // A refused recipient, the RSET already on its way.
    const Said relay = talk({two[1]}, {"250 OK\r\n554 5.7.1 <r@z.example>: Relay access denied\r\n250 OK\r\n221 bye\r\n"},
                            {"PIPELINING"});
    EXPECT_EQ(relay.sent.size(), 1u);
    EXPECT_TRUE(relay.results[0].outcome.text.starts_with("recipient refused: the server refuses to relay"));

    // NOOP ends a group, and a message waits for its recipients before DATA:
    // never a DATA that a refused recipient would leave half done.
    Job message = envelope("m@x.example", "t@y.example");
    message.kind = Job::Kind::Message;
    message.recipients.push_back("bcc@y.example");
    message.message = "Subject: x\r\n\r\nbody";
    // The first group goes alone, then NOOP alone, then the message's MAIL and both RCPTs. The
    // refused BCC brings RSET in place of DATA.
    const Said mixed = talk({two[0], Job{Job::Kind::Noop, "", {}, ""}, message},
                            {"250 OK\r\n250 OK\r\n", "250 OK\r\n", "250 OK\r\n", "250 OK\r\n250 OK\r\n550 no bcc\r\n",
                             "250 OK\r\n", "221 bye\r\n"},
                            {"PIPELINING"});
    EXPECT_EQ(mixed.sent, (std::vector<std::string>{
                              "MAIL FROM:<a@x.example>\r\nRCPT TO:<a@x.example>\r\nRSET\r\n", "NOOP\r\n",
                              "MAIL FROM:<m@x.example>\r\nRCPT TO:<t@y.example>\r\nRCPT TO:<bcc@y.example>\r\n",
                              "RSET\r\n", "QUIT\r\n"}));
    EXPECT_EQ(mixed.results[1].outcome.text, "OK");
    EXPECT_EQ(mixed.results[2].outcome.text, "recipient refused (bcc@y.example): 550 no bcc");

    // At most a window of commands in flight: 32 companies of three commands.
    std::vector<Job> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(envelope("c" + std::to_string(i) + "@x.example", "r@x.example"));
    // With 100 jobs and nothing read yet, the first write holds only as many companies as kWindow
    // / 3 allows, rounded down, at three commands each.
    const Said first = talk(many, {}, {"PIPELINING"});
    ASSERT_EQ(first.sent.size(), 1u);
    std::size_t mails = 0;
    for (std::size_t at = 0; (at = first.sent[0].find("MAIL FROM", at)) != std::string::npos; ++at)
        ++mails;
    EXPECT_EQ(mails, SessionDialogue::kWindow / 3);
}

TEST(MailTestMessage, HeadersAndBodyAreMimeForAnyText)
{
    TestMessage m;
    m.from = "Zoë's Bücher, Ltd <books@zoe.example>";
    m.replyTo = "help@zoe.example; \"Sales, EU\" <sales@zoe.example>";
    m.to = "admin@check.example";
    m.subject = "Ihre Rechnung – " + std::string(80, 'x');
    m.body = "Dear customer,\n.line with a dot\nÜ";
    m.company = "Zoë's Bücher";
    m.entity = 7;
    m.when = 1'800'000'000;
    m.messageId = "0123abcd";
    // messageText builds the headers and the base64 body; the blank line after the headers splits
    // the two.
    const std::string text = messageText(m);
    const auto headerEnd = text.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string headers = text.substr(0, headerEnd + 2);
    // Every header byte is printable ASCII or part of CRLF, whatever text the settings hold.
    for (char c : headers)
        EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << "not ASCII in the headers: " << headers;
    // The Date header comes from when, in UTC.
    EXPECT_NE(headers.find("Date: Fri, 15 Jan 2027 08:00:00 +0000\r\n"), std::string::npos) << headers;
    // Non-ASCII display text becomes an encoded word, and the address stays plain after it.
    EXPECT_NE(headers.find("From: =?UTF-8?B?"), std::string::npos) << headers;
    EXPECT_NE(headers.find(" <books@zoe.example>\r\n"), std::string::npos);
    // The Reply-To list is re-joined with commas, and a quoted name with a comma stays quoted.
    EXPECT_NE(headers.find("Reply-To: help@zoe.example, \"Sales, EU\" <sales@zoe.example>\r\n"), std::string::npos);
    EXPECT_NE(headers.find("To: admin@check.example\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Message-ID: <0123abcd@zoe.example>\r\n"), std::string::npos);
    EXPECT_NE(headers.find("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n"),
              std::string::npos);
    // BCC recipients never appear in the headers.
    EXPECT_EQ(headers.find("Bcc"), std::string::npos);
    // Every header line within 78 characters; the subject's encoded words give it back whole.
    std::size_t start = 0;
    // Checks each header line, folded ones included, against 78 characters.
    for (std::size_t nl; (nl = headers.find("\r\n", start)) != std::string::npos; start = nl + 2)
        EXPECT_LE(nl - start, 78u) << headers.substr(start, nl - start);
    const auto subject = headers.find("Subject: ");
    std::string decoded;
    // Decodes each encoded word from "Subject: " up to the Message-ID line. Joined, they give
    // "Test: " plus the subject, so the long subject was split without losing bytes.
    for (std::size_t at = headers.find("=?UTF-8?B?", subject); at != std::string::npos && at < headers.find("\r\nMessage-ID");
         at = headers.find("=?UTF-8?B?", at + 1)) {
        const auto close = headers.find("?=", at + 10);
        decoded += QByteArray::fromBase64(QByteArray::fromStdString(headers.substr(at + 10, close - at - 10))).toStdString();
    }
    EXPECT_EQ(decoded, "Test: " + m.subject);
    // The body comes back with LF turned into CRLF, a blank line, and a closing line naming the
    // company, its entity and the time.
    const std::string body = QByteArray::fromBase64(QByteArray::fromStdString(text.substr(headerEnd + 4))).toStdString();
    EXPECT_EQ(body, "Dear customer,\r\n.line with a dot\r\nÜ\r\n\r\nA test of the mail settings of Zoë's Bücher "
                    "(company 7), sent 2027-01-15 08:00:00 UTC by SMTP Settings.\r\n");

    // No subject: the company's name; a short ASCII subject as it is.
    m.subject = "";
    m.company = "Marlowe";
    // An empty subject becomes a test subject naming the company, in plain ASCII.
    EXPECT_NE(messageText(m).find("Subject: Test of the mail settings of Marlowe\r\n"), std::string::npos);
    // ASCII text that looks like an encoded word is itself encoded.
    EXPECT_EQ(headerText("Invoice =?x?= 1").substr(0, 10), "=?UTF-8?B?");
    // A display name with a comma is quoted, and a bare address stays as it is.
    EXPECT_EQ(addressHeader("Marlowe, Printing <p@m.example>"), "\"Marlowe, Printing\" <p@m.example>");
    EXPECT_EQ(addressHeader("p@m.example"), "p@m.example");
}

Company companyWith(std::vector<std::pair<settings::Setting, std::string>> values)
{
    settings::Values v;
    // Every company here has host relay.example; the given values are added or override it, for
    // entity 7 named Marlowe.
    v[settings::Host] = "relay.example";
    for (auto& [s, text] : values)
        v[s] = std::move(text);
    return companyOf(7, "Marlowe", v);
}

TEST(MailCompanyPart, WhatEachCompanyTriesAndWhatItsValuesAreWarnedOf)
{
    using namespace settings;
    // An empty SendRequest means only the envelope is checked, and no message is sent.
    const std::optional<SendRequest> check;
    // Its own From, as sender and recipient; or a recipient given.
    CompanyPart p = companyPart(companyWith({{From, "Marlowe <print@marlowe.example>"}}), "", check, 0);
    ASSERT_TRUE(p.job);
    EXPECT_EQ(p.job->kind, Job::Kind::Envelope);
    EXPECT_EQ(p.job->from, "print@marlowe.example");
    EXPECT_EQ(p.job->recipients, (std::vector<std::string>{"print@marlowe.example"}));
    EXPECT_TRUE(p.warnings.empty());
    p = companyPart(companyWith({{From, "print@marlowe.example"}}), "probe@check.example", check, 0);
    EXPECT_EQ(p.job->recipients, (std::vector<std::string>{"probe@check.example"}));

    // A From that is missing or not an address leaves a NOOP job with a warning. A From with a
    // line break is refused, and other bad headers only warn, since the envelope does not use
    // them.
    const struct {
        const char* name;
        std::vector<std::pair<Setting, std::string>> values;
        Job::Kind kind;
        const char* refused;
        std::vector<std::string> warnings;
    } cases[] = {
        {"no From", {}, Job::Kind::Noop, "", {"no From address: the sender was not tried"}},
        {"From no address", {{From, "Marlowe Printworks"}}, Job::Kind::Noop, "",
         {"the From Address is not an address: the sender was not tried"}},
        {"From with CR LF", {{From, "a@b.example\r\nRCPT TO:<x@evil.example>"}}, Job::Kind::Noop,
         "the From Address holds a line break (CR at character 12)", {}},
        {"Reply-To, BCC and Subject", {{From, "a@b.example"}, {ReplyTo, "help"}, {Bcc, "x@y.example\nBcc: z@w"},
                                       {Subject, "Hi\r\nBcc: z@w"}},
         Job::Kind::Envelope, "",
         {"the Default Reply-To Address is not an address",
          "the Default BCC Address holds a line break (LF at character 12)",
          "the Default Subject holds a line break (CR at character 3)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CompanyPart part = companyPart(companyWith(c.values), "", check, 0);
        ASSERT_TRUE(part.job);
        EXPECT_EQ(part.job->kind, c.kind);
        EXPECT_EQ(part.refused, c.refused);
        EXPECT_EQ(part.warnings, c.warnings);
        // Nothing of a value with a line break reaches a command.
        EXPECT_EQ(part.job->from.find_first_of("\r\n"), std::string::npos);
    }

    // Test messages: a value that cannot go is refused by name, and nothing is sent.
    const SendRequest to{"admin@check.example", true};
    const struct {
        std::vector<std::pair<Setting, std::string>> values;
        const char* outcome;
    } refusals[] = {
        {{}, "not sent: no From address"},
        {{{From, "a@b.example\r\nBcc: x@y"}}, "not sent: the From Address holds a line break (CR at character 12)"},
        {{{From, "a@b.example"}, {Subject, std::string("x\0y", 3)}},
         "not sent: the Default Subject holds a NUL character (at character 2)"},
        {{{From, "a@b.example"}, {ReplyTo, "a@b.example\n"}},
         "not sent: the Default Reply-To Address holds a line break (LF at character 12)"},
        {{{From, "a@b.example"}, {Bcc, "nobody"}}, "not sent: the Default BCC Address is not an address"},
        {{{From, "a@b.example"}, {Body, "\xff\xfe"}}, "not sent: the body is not UTF-8 text"},
    };
    // For a message, any bad value refuses the company by name and gives no job, including a body
    // that is not UTF-8.
    for (const auto& r : refusals) {
        const CompanyPart part = companyPart(companyWith(r.values), "", to, 0);
        EXPECT_FALSE(part.job) << r.outcome;
        ASSERT_TRUE(part.outcome) << r.outcome;
        EXPECT_EQ(part.outcome->text, r.outcome);
    }
    // The BCC list becomes extra recipients after the given address, but never a header in the
    // message.
    const CompanyPart send = companyPart(companyWith({{From, "a@b.example"}, {Bcc, "c@d.example; e@f.example"}}), "",
                                         to, 1'800'000'000);
    ASSERT_TRUE(send.job);
    EXPECT_EQ(send.job->kind, Job::Kind::Message);
    EXPECT_EQ(send.job->recipients,
              (std::vector<std::string>{"admin@check.example", "c@d.example", "e@f.example"}));
    EXPECT_EQ(send.job->message.find("Bcc"), std::string::npos);
    EXPECT_EQ(companyPart(companyWith({{From, "a@b.example"}, {Bcc, "c@d.example"}}), "",
                          SendRequest{"admin@check.example", false}, 0)
                  .job->recipients.size(),
              1u);

    // Given addresses: never with a line break, and only an address.
    EXPECT_EQ(addressProblem("--rcpt's address", "a@b.example\r\nDATA"),
              "--rcpt's address holds a line break (CR at character 12)");
    EXPECT_EQ(addressProblem("The address", "nobody"), "The address \"nobody\" is not an address");
    EXPECT_EQ(addressProblem("The address", "a@b.example"), "");
}

TEST(MailCertificates, ExpiryAndNamesAndTheWarningsOfASession)
{
    // Fields come as "Name:value" lines. The alternative names list IP and DNS entries, and the
    // dates use the "Mon dd hh:mm:ss yyyy GMT" form.
    const Certificate c = certificateFrom({"Subject:CN = 127.0.0.1", "Issuer:CN = Mail check test authority",
                                           "X509v3 Subject Alternative Name:IP Address:127.0.0.1, DNS:localhost",
                                           "Start date:Dec 13 05:32:05 2026 GMT",
                                           "Expire date:Dec  3 05:32:05 2027 GMT"});
    EXPECT_EQ(c.subject, "CN = 127.0.0.1");
    EXPECT_EQ(c.issuer, "CN = Mail check test authority");
    ASSERT_TRUE(c.expires);
    EXPECT_EQ(dateText(*c.expires), "2027-12-03");
    // Names come from the alternative names, IP and DNS alike. Without them, the CN of the subject
    // is used.
    EXPECT_EQ(certificateNames(c), (std::vector<std::string>{"127.0.0.1", "localhost"}));
    EXPECT_EQ(certificateNames({"CN = mail.example, O = X", "", "", std::nullopt}),
              (std::vector<std::string>{"mail.example"}));
    // Times are parsed as UTC seconds since the epoch; a leap day that exists gives 1835438400.
    EXPECT_EQ(certificateTime("Jan  1 00:00:00 1970 GMT"), 0);
    EXPECT_EQ(certificateTime("Feb 29 12:00:00 2028 GMT"), 1835438400);
    EXPECT_EQ(certificateTime("garbage"), std::nullopt);
    // curl's own form, as with Schannel on Windows, and its names.
    const Certificate schannel = certificateFrom({"Subject:CN=127.0.0.1", "Issuer:CN=Mail check test authority",
                                                  "Start Date:2026-12-12 14:30:15 GMT",
                                                  "Expire Date:2027-12-03 05:32:05 GMT"});
    ASSERT_TRUE(schannel.expires);
    EXPECT_EQ(dateText(*schannel.expires), "2027-12-03");
    EXPECT_EQ(certificateNames(schannel), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(certificateTime("2028-02-29 12:00:00 GMT"), 1835438400);
    EXPECT_EQ(certificateTime("1970-01-01 00:00:00"), 0);
    EXPECT_EQ(certificateNames({"CN=mail.example, O=X", "", "", std::nullopt}), (std::vector<std::string>{"mail.example"}));
    // Numbers out of their range are no date (nor an overflow).
    for (const char* wrong : {"Jan 15 0222222222225:32:05 2026 GMT", "Jan 15 25:00:00 2026 GMT",
                              "Jan 15 05:60:00 2026 GMT", "Jan 15 05:32:05 99999 GMT", "Jan 15 -5:32:05 2026 GMT",
                              "Jab 15 05:32:05 2026 GMT", "2026-13-01 00:00:00 GMT", "2026-01-00 00:00:00 GMT",
                              "2026-01-15 24:00:00 GMT", "2026-01-15 05:32:05GMT", "20261-01-15 05:32:05 GMT"})
        EXPECT_EQ(certificateTime(wrong), std::nullopt) << wrong;
    const std::int64_t now = 1'800'000'000;
    // Days left are rounded up: 5 days less 10 s is 5, one hour is 1, and 3 days and 10 s past is
    // -3.
    EXPECT_EQ(daysLeft(now + 5 * 86400 - 10, now), 5);
    EXPECT_EQ(daysLeft(now + 3600, now), 1);
    EXPECT_EQ(daysLeft(now - 3 * 86400 - 10, now), -3);
    EXPECT_EQ(expiryText(now + 86400, now), "expires 2027-01-16 (1 day left)");
    EXPECT_EQ(expiryText(now - 3 * 86400 - 10, now), "expired 2027-01-12 (3 days ago)");

    Company company = companyWith({{settings::From, "a@b.example"}});
    Certificate soon;
    soon.expires = now + 5 * 86400 - 60;
    // A certificate within 5 days of expiry warns; one 22 days ahead does not.
    EXPECT_EQ(sessionWarnings(company, soon, now),
              (std::vector<std::string>{"the certificate expires in 5 days (2027-01-20)"}));
    soon.expires = now + 22 * 86400;
    EXPECT_TRUE(sessionWarnings(company, soon, now).empty());
    // A password login to Microsoft 365, whatever the letter case of its host.
    company.settings.host = "SMTP.Office365.com";
    EXPECT_TRUE(sessionWarnings(company, {}, now).empty());
    company.settings.smtpAuth = true;
    const auto m365 = sessionWarnings(company, {}, now);
    ASSERT_EQ(m365.size(), 1u);
    EXPECT_NE(m365[0].find("basic authentication is off by default from the end of December 2026"), std::string::npos);
}

}  // namespace
