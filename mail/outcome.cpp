/*
 * Turns what one SMTP attempt left behind into an Outcome: a state, the stage at which it stopped,
 * a plain text, any known cause and whether a later try may pass. The attempt is read from
 * libcurl's result code, the transcript's last command and reply, the OS error and any probed
 * certificate or TLS versions. classify is the main entry point: it handles cancellation, overlong
 * replies and stalls first, then each curl result, using the builders passed, failed and refusal.
 * companyOutcome and withWarnings then add the plan's notes and the run's warnings to that result.
 * withoutPassword blanks a password out of any text that may be shown.
 */
#include "outcome.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace mail {

namespace {

bool contains(std::string_view text, std::string_view part)
{
    // A case-sensitive test. Callers therefore probe fragments such as "imed out" to catch both
    // "timed out" and "Timed out".
    return text.find(part) != std::string_view::npos;
}

std::string plural(int n, const char* one)
{
    // plural(1, "day") gives "1 day" and plural(3, "day") gives "3 days". Only an "s" is ever
    // added.
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

// Whole seconds print without a decimal and anything else prints with one: 2000 ms gives "2 s" and
// 1500 ms gives "1.5 s".
std::string boundText(std::chrono::milliseconds ms)
{
    char buf[32];
    if (ms.count() % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(ms.count() / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", double(ms.count()) / 1000.0);
    return buf;
}

namespace {

// Standard base64 with "=" padding, used to find credentials as they appear in an SMTP AUTH
// exchange. For example, "ab" becomes "YWI=".
std::string base64(std::string_view in)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes whole three-byte groups into a 24-bit value and emits four 6-bit digits. The one or
    // two bytes left over are padded below.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {abc[v >> 18 & 63], abc[v >> 12 & 63], abc[v >> 6 & 63], abc[v & 63]};
    }
    if (in.size() - i == 1) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {abc[v >> 18 & 63], abc[v >> 12 & 63], '=', '='};
    } else if (in.size() - i == 2) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {abc[v >> 18 & 63], abc[v >> 12 & 63], abc[v >> 6 & 63], '='};
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    if (what.empty())
        return;
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // matched again. The empty-`what` return above prevents an endless match at every position.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string_view stateName(State state)
{
    // Any state other than Ok or Warning reads as "Failed".
    return state == State::Ok ? "OK" : state == State::Warning ? "Warning" : "Failed";
}

Outcome passed(std::string text)
{
    Outcome o;
    o.state = State::Ok;
    o.text = std::move(text);
    return o;
}

// Only the text and the stage are set; the state is whatever Outcome starts with.
Outcome failed(std::string text, Stage stage)
{
    Outcome o;
    o.text = std::move(text);
    o.stage = stage;
    return o;
}

Outcome refusal(const std::string& what, const std::string& reply, Stage stage)
{
    Outcome o = failed("", stage);
    o.reply = reply;
    o.cause = knownCause(reply, stage);
    // Only a 4xx code marks the refusal as temporary. A reply with no parsable code gives 0 and is
    // not temporary.
    o.temporary = replyParts(reply).code / 100 == 4;
    // With a known cause, the result reads "AUTH refused: <cause> (<reply>)". Without one, it is
    // just "AUTH refused: <reply>".
    o.text = what + ": " + (o.cause.empty() ? reply : o.cause + " (" + reply + ")");
    return o;
}

Stage stageOf(std::string_view command)
{
    if (command == "EHLO" || command == "HELO")
        return Stage::Ehlo;
    if (command == "STARTTLS")
        return Stage::Tls;
    // "(credentials)" is a pseudo-command for the login exchange itself and counts as
    // authentication.
    if (command == "AUTH" || command == "(credentials)")
        return Stage::Auth;
    if (command == "MAIL")
        return Stage::Mail;
    if (command == "RCPT")
        return Stage::Rcpt;
    if (command == "DATA")
        return Stage::Data;
    // No command sent yet means the failure came before or at the greeting. Any other command,
    // such as QUIT, has no stage.
    if (command.empty())
        return Stage::Connect;
    return Stage::None;
}

bool tlsRefused(const Attempt& a, const Transcript& t)
{
    // Stalls and cancellations are left out because classify reports those first, whatever code
    // curl returned.
    return a.mode != TlsMode::Plain && !t.stalled && !t.cancelled && t.curlCode == CURLE_SSL_CONNECT_ERROR;
}

bool certificateRefused(const Attempt& a, const Transcript& t)
{
    // Requires verification to be on, since a verification failure cannot occur with it off.
    return a.mode != TlsMode::Plain && a.verify && !t.stalled && !t.cancelled
           && t.curlCode == CURLE_PEER_FAILED_VERIFICATION;
}

Outcome cleartextOutcome(const Transcript& t)
{
    Outcome o;
    o.state = State::Warning;
    o.stage = Stage::Auth;
    // This is a warning, not a failure: the login was skipped on purpose so the password would not
    // go out over a session without TLS.
    o.text = std::string("not tried: the password would travel unencrypted ")
             + (t.offers("STARTTLS") ? "(the settings use no TLS, though the server offers STARTTLS)"
                                     : "(the server offers no STARTTLS)");
    return o;
}

namespace {

Outcome certificateOutcome(const Attempt& a, const Transcript& t, const Probed& probed, std::int64_t now)
{
    const std::string& err = t.errorText;
    // The certificate read in this session is preferred, falling back to the one a separate probe
    // found. cert stays null if neither is known, and every branch below checks for that before
    // use.
    const Certificate* cert = t.certificate.known()                         ? &t.certificate
                              : probed.certificate && probed.certificate->known() ? &*probed.certificate
                                                                                  : nullptr;
    // These are the name-mismatch wordings of different TLS backends. The certificate's names are
    // then listed so the message says which host it is really for.
    if (contains(err, "subject name") || contains(err, "does not match") || contains(err, "hostname mismatch")
        || contains(err, "failed to match connection hostname")) {
        const auto names = cert ? certificateNames(*cert) : std::vector<std::string>{};
        if (names.empty())
            return failed("certificate name mismatch (" + err + ")", Stage::Tls);
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "" : ", ") + n;
        std::string host = a.host;
        // A bracketed host, such as an IPv6 literal, is shown without its brackets so it compares
        // visibly with the certificate's names.
        if (host.size() > 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        return failed("certificate name mismatch: the certificate is for " + list + ", not " + host, Stage::Tls);
    }
    // Drops curl's 25-character "SSL certificate problem: " prefix so that only the backend's own
    // reason remains.
    const std::string reason = err.starts_with("SSL certificate problem: ") ? err.substr(25) : err;
    auto notTrusted = [](const std::string& why) { return failed("certificate not trusted: " + why, Stage::Tls); };
    // How long ago the certificate read expired (it has an expiry).
    auto expiredAgo = [&] {
        // daysLeft is negative for an expired certificate, so the sign is flipped: three days past
        // expiry gives "expired 3 days ago". Every caller checks cert and its expiry first.
        const int days = -daysLeft(*cert->expires, now);
        return notTrusted(days == 0 ? std::string("expired today") : "expired " + plural(days, "day") + " ago");
    };
    if (contains(reason, "has expired"))
        return cert && cert->expires ? expiredAgo() : notTrusted("expired");
    if (contains(reason, "not yet valid"))
        return notTrusted("not valid yet");
    // Schannel's chain errors, by the flag Windows names (curl's verification
    // against a --ca-file says the same).
    if (contains(reason, "CERT_TRUST_IS_NOT_TIME_VALID")) {
        if (!cert || !cert->expires)
            return notTrusted("expired or not valid yet");
        // Schannel's time flag does not say which side of the validity period failed, so the read
        // expiry date decides.
        return *cert->expires > now ? notTrusted("not valid yet") : expiredAgo();
    }
    // A root that nobody trusts, whose subject equals its issuer, is the certificate itself, so it
    // is reported as self-signed rather than as an unknown authority.
    if (contains(reason, "CERT_TRUST_IS_UNTRUSTED_ROOT") && cert && !cert->subject.empty()
        && cert->subject == cert->issuer)
        return notTrusted("self-signed");
    if (contains(reason, "CERT_TRUST_IS_UNTRUSTED_ROOT") || contains(reason, "CERT_TRUST_IS_PARTIAL_CHAIN"))
        return notTrusted("signed by an authority this computer does not trust");
    // OpenSSL's "self signed certificate in certificate chain" is excluded here. It means an
    // unknown root above the server's certificate, which the next test reports as an untrusted
    // authority.
    if ((contains(reason, "self-signed") || contains(reason, "self signed")) && !contains(reason, "chain"))
        return notTrusted("self-signed");
    if (contains(reason, "local issuer") || contains(reason, "issuer certificate") || contains(reason, "in certificate chain")
        || contains(reason, "verify the first certificate"))
        return notTrusted("signed by an authority this computer does not trust");
    return failed("certificate not trusted (" + reason + ")", Stage::Tls);
}

}  // namespace

Outcome classify(const Attempt& a, const Transcript& t, const Probed& probed, std::int64_t now)
{
    // The last command and the last reply decide most cases below. The command's stage is used
    // where the transcript does not give one.
    const std::string reply = t.lastReply();
    const std::string verb = t.lastCommand();
    const std::string err = t.errorText;
    const Stage verbStage = stageOf(verb);
    auto noAnswer = [&] {
        Outcome o;
        // Silence is placed at the earliest step that did not finish: connect, then the
        // implicit-TLS handshake, then the greeting, then the last command sent. In every case a
        // later try may pass.
        if (!t.connected && !t.greeted())
            o = failed("no answer (connect timed out)", Stage::Connect);
        else if (!t.greeted() && a.mode == TlsMode::Implicit && t.tlsVersion.empty())
            o = failed("no answer to the TLS handshake within " + boundText(t.replyBound), Stage::Tls);
        else if (!t.greeted())
            o = failed("no greeting within " + boundText(t.replyBound), Stage::Connect);
        else
            o = failed("no answer to " + (verb.empty() ? std::string("the greeting") : verb) + " within "
                           + boundText(t.replyBound),
                       verbStage);
        o.temporary = true;
        return o;
    };
    // What the server refused, in its own words: "NOOP refused: 550 ...".
    const bool isRefusal = reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5')
                           && std::isdigit(static_cast<unsigned char>(reply[1]))
                           && std::isdigit(static_cast<unsigned char>(reply[2]));
    auto refused = [&] {
        if (verb.empty())
            return refusal("refused at the greeting", reply, Stage::Connect);
        // A HELO straight after EHLO is the fallback after EHLO was refused, so the message names
        // both.
        if (verb == "HELO" && t.commandBefore() == "EHLO")
            return refusal("EHLO and HELO refused", reply, Stage::Ehlo);
        return refusal(verb + " refused", reply, verbStage);
    };
    // Cancellation, overlong replies and stalls are checked before curl's code, because curl's
    // code for those runs does not tell what happened.
    if (t.cancelled)
        return failed("cancelled");
    if (!t.tooLong.empty())
        return failed("reply too long "
                          + (t.tooLongAfter.empty() ? std::string("at the greeting") : "to " + t.tooLongAfter) + " ("
                          + t.tooLong + ")",
                      stageOf(t.tooLongAfter));
    if (t.stalled)
        return noAnswer();
    switch (t.curlCode) {
    case CURLE_OK: {
        // A run can succeed without logging in if the server never offered AUTH. When a login was
        // wanted, that counts as a failure.
        if (a.authenticate && !t.sent("AUTH"))
            return failed("authentication not offered by the server", Stage::Auth);
        // Explicit mode with no TLS version on a successful run means the session went on without
        // STARTTLS. It passes, with a note saying so.
        if (a.mode == TlsMode::Explicit && t.tlsVersion.empty())
            return passed("OK, without TLS (STARTTLS not offered)");
        return passed();
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return failed("name not found", Stage::Connect);
    case CURLE_COULDNT_CONNECT: {
        Outcome o = failed("", Stage::Connect);
        // The OS error is tested first. Then come curl's error texts, since some platforms leave
        // errno unset.
        if (t.osErrno == ECONNREFUSED || contains(err, "refused"))
            o.text = "refused";
        else if (t.osErrno == ETIMEDOUT || contains(err, "imed out") || contains(err, "Timeout")) {
            o.text = "no answer (connect timed out)";
            o.temporary = true;
        } else if (t.osErrno == EHOSTUNREACH || t.osErrno == ENETUNREACH)
            o.text = "cannot connect (no route to the host)";
        else
            o.text = "cannot connect (" + err + ")";
        return o;
    }
    case CURLE_OPERATION_TIMEDOUT:
        return noAnswer();
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (isRefusal)  // a 421 and the connection closed
            return refused();
        if (!t.greeted())
            return failed("no greeting (the server closed the connection)", Stage::Connect);
        return failed("the server closed the connection after " + (verb.empty() ? std::string("the greeting") : verb),
                      verb.empty() ? Stage::Connect : verbStage);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_REMOTE_ACCESS_DENIED:
        if (isRefusal)
            return refused();
        if (verb.empty())
            return failed("no greeting (" + (reply.empty() ? err : reply) + ")", Stage::Connect);
        return failed("unexpected reply to " + verb + ": " + reply, verbStage);
    case CURLE_USE_SSL_FAILED:
        // When a login is wanted, the missing STARTTLS yields the cleartext warning instead of a
        // failure. If STARTTLS was sent and refused, the server's reply is quoted.
        if (a.mode == TlsMode::Explicit && a.authenticate) {
            // Explicit would go on without TLS and send the password in clear.
            Outcome o = cleartextOutcome(t);
            if (verb == "STARTTLS")
                o.text = "not tried: the password would travel unencrypted (STARTTLS refused: " + reply + ")";
            return o;
        }
        if (verb == "STARTTLS")
            return refusal("STARTTLS refused", reply, Stage::Tls);
        return failed("STARTTLS not offered", Stage::Tls);
    case CURLE_SSL_CONNECT_ERROR: {
        // Names the one TLS version this attempt was pinned to, or just "TLS" when a negative
        // exactMinor means none.
        const std::string what = a.exactMinor >= 0 ? tlsName(a.exactMinor) : std::string("TLS");
        const auto& offered = probed.offered;
        // A missing list means the server's versions were not probed. An empty list means the
        // probe found none.
        if (!offered)
            return failed(what + " refused (" + err + ")", Stage::Tls);
        if (offered->empty())
            return failed(what + " refused (the server offers no TLS version: " + err + ")", Stage::Tls);
        std::string list;
        for (int minor : *offered)
            list += (list.empty() ? "" : ", ") + tlsName(minor);
        // A final offered minor below 2 gets an explanation unless the attempt asked for low
        // security.
        if (!a.lowSecurity && offered->back() < 2)
            return failed(what + " refused (the server offers only " + list
                              + ", which current TLS libraries refuse by default)",
                          Stage::Tls);
        return failed(what + " refused (the server offers " + list + ")", Stage::Tls);
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateOutcome(a, t, probed, now);
    case CURLE_SSL_CACERT_BADFILE:
        return failed("trusted authorities cannot be read (" + err + ")", Stage::Tls);
    case CURLE_LOGIN_DENIED:
        if (reply.empty())
            return failed("authentication refused: " + err, Stage::Auth);
        return refusal("authentication refused", reply, Stage::Auth);
    case CURLE_AUTH_ERROR:
        return failed("authentication refused: no mechanism in common", Stage::Auth);
    default:
        // For any other curl code, curl's own description is used, with the transcript's error
        // text when there is one.
        return failed(std::string(curl_easy_strerror(CURLcode(t.curlCode))) + (err.empty() ? "" : " (" + err + ")"),
                      verbStage);
    }
}

Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt)
{
    // Without a plan to attempt or an attempt result, the company is reported as not checked, with
    // the plan's reason when given.
    if (!plan.attempt || !attempt)
        return failed(plan.problem.empty() ? std::string("not checked") : "not checked: " + plan.problem);
    Outcome out = *attempt;
    if (!plan.obsolete.empty()) {
        // An obsolete setting fails the company even when the attempt with a current version
        // passed. Its result is kept in the text, and it is marked not temporary since a later try
        // cannot change it.
        out = failed(plan.obsolete + " (with a current version: " + attempt->text + ")", Stage::Tls);
        out.temporary = false;
    }
    if (!plan.note.empty())
        out.text += " (" + plan.note + ")";
    return out;
}

Outcome withWarnings(Outcome outcome, const std::vector<std::string>& warnings)
{
    // Only an outcome that is ok is downgraded to a warning. Failures keep their own text and
    // state, with no warnings appended.
    if (!outcome.ok() || warnings.empty())
        return outcome;
    for (const std::string& w : warnings)
        outcome.text += "; " + w;
    outcome.state = State::Warning;
    return outcome;
}

std::string withoutPassword(std::string text, std::string_view username, std::string_view password)
{
    // Shorter ones would only blank out unrelated words.
    if (password.size() < 4)
        return text;
    // The AUTH PLAIN payload is NUL, user name, NUL, password. Its base64 is blanked first, then
    // the password's own base64 as sent by AUTH LOGIN, then the raw password. Replacing the raw
    // password first could change the encoded forms if it appears inside them, and they would then
    // no longer be found.
    std::string plain("\0", 1);
    plain.append(username).push_back('\0');
    plain.append(password);
    replaceAll(text, base64(plain), "*****");
    replaceAll(text, base64(password), "*****");
    replaceAll(text, password, "*****");
    return text;
}

}  // namespace mail
