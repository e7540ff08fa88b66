#include "outcome.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace mail {

namespace {

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (!line.empty())
            out.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

}  // namespace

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

std::string base64(std::string_view in)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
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
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Days since 1970-01-01 of a date of the Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

std::string plural(int n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

void Transcript::keep(Line line)
{
    dialogue.push_back(std::move(line));
    while (dialogue.size() > kKeptLines) {
        dialogue.pop_front();
        ++droppedLines;
    }
}

void Transcript::setTooLong(std::string what)
{
    if (!tooLong.empty())
        return;
    tooLong = std::move(what);
    tooLongAfter = commandBeforeQuit_;
}

bool Transcript::sent(std::string_view command) const
{
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

bool Transcript::offers(std::string_view keyword) const
{
    return std::find(ehloKeywords.begin(), ehloKeywords.end(), keyword) != ehloKeywords.end();
}

void Transcript::serverLines(std::string_view text)
{
    for (auto line : lines(text)) {
        ++serverLineCount_;
        Line kept{true, std::string(line.substr(0, kLineBytes)), line.size()};
        if (line.size() > kLineBytes) {
            // Not inside a UTF-8 character.
            std::size_t end = kLineBytes;
            while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
                --end;
            kept.text.resize(end);
        }
        if (line.size() > kLineBytes)
            setTooLong("a line of more than " + std::to_string(kLineBytes) + " characters");
        else if (++replyLines_ > kKeptLines)
            setTooLong("more than " + std::to_string(kKeptLines) + " lines");
        if (inEhlo_) {
            // "250-mail.example", then one extension a line: "250-STARTTLS", "250 AUTH PLAIN".
            if (!line.starts_with("250"))
                inEhlo_ = false;
            else if (replyLines_ > 1 && line.size() > 4)
                ehloKeywords.push_back(upper(line.substr(4, line.find(' ', 4) - 4)));
            if (line.size() <= 3 || line[3] != '-')
                inEhlo_ = false;
        }
        if (!quitSent_)
            replyBeforeQuit_ = kept.text;
        keep(std::move(kept));
    }
}

void Transcript::clientLines(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> verbs{"EHLO", "HELO", "STARTTLS", "AUTH", "NOOP", "QUIT",
                                                            "MAIL", "RCPT", "DATA", "RSET", "VRFY", "EXPN"};
    for (auto line : lines(text)) {
        std::string word = upper(line.substr(0, line.find(' ')));
        // Anything else is a credential sent after a 334.
        if (std::find(verbs.begin(), verbs.end(), word) == verbs.end())
            word = "(credentials)";
        replyLines_ = 0;
        if (word == "EHLO") {
            inEhlo_ = true;
            ehloKeywords.clear();
        }
        if (word == "QUIT")
            quitSent_ = true;
        if (!quitSent_) {
            previousCommand_ = std::exchange(commandBeforeQuit_, word);
        }
        commands.push_back(word);
        keep({false, word, word.size()});
    }
}

void Transcript::info(std::string_view text)
{
    static constexpr std::string_view using_ = "SSL connection using ";
    if (const auto at = text.find(using_); at != std::string_view::npos) {
        const auto rests = lines(text.substr(at + using_.size()));
        if (rests.empty())
            return;
        const std::string_view rest = rests.front();
        const auto slash = rest.find(" / ");
        tlsVersion = tlsDisplayName(rest.substr(0, slash));
        if (slash != std::string_view::npos) {
            std::string_view c = rest.substr(slash + 3);
            cipher = std::string(c.substr(0, c.find(' ')));
        }
    }
    if (text.starts_with("Connected to "))
        connected = true;
    // curl's own bounds on what it reads of a reply, which it reports but
    // does not show line by line.
    if (text.starts_with("Too large response headers"))
        setTooLong("more than 300 KB");
    else if (text.starts_with("Excessive server response line"))
        setTooLong("a line of more than " + std::to_string(kLineBytes) + " characters");
}

// ---- Certificates ---------------------------------------------------------

Certificate certificateFrom(const std::vector<std::string>& fields)
{
    Certificate c;
    for (const std::string& f : fields) {
        const auto colon = f.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view key(f.data(), colon), value = std::string_view(f).substr(colon + 1);
        if (key == "Subject")
            c.subject = value;
        else if (key == "Issuer")
            c.issuer = value;
        else if (key == "X509v3 Subject Alternative Name")
            c.altNames = value;
        else if (key == "Expire date")
            c.expires = certificateTime(value);
    }
    return c;
}

std::optional<std::int64_t> certificateTime(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    const std::string t(text);
    if (std::sscanf(t.c_str(), "%3s %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) != 6)
        return std::nullopt;
    const auto m = std::find(months.begin(), months.end(), std::string_view(month));
    if (m == months.end() || day < 1 || day > 31)
        return std::nullopt;
    return daysFromCivil(year, unsigned(m - months.begin() + 1), unsigned(day)) * 86400 + hour * 3600 + minute * 60
           + second;
}

int daysLeft(std::int64_t expires, std::int64_t now)
{
    const std::int64_t s = expires - now;
    return int(s > 0 ? (s + 86399) / 86400 : -((-s) / 86400));
}

std::string dateText(std::int64_t seconds)
{
    // civil_from_days
    std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = std::int64_t(yoe) + era * 400 + (m <= 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

std::string expiryText(std::int64_t expires, std::int64_t now)
{
    const int days = daysLeft(expires, now);
    if (expires > now)
        return "expires " + dateText(expires) + " (" + plural(days, "day") + " left)";
    return "expired " + dateText(expires) + " (" + (days == 0 ? std::string("today") : plural(-days, "day") + " ago")
           + ")";
}

std::vector<std::string> certificateNames(const Certificate& c)
{
    std::vector<std::string> names;
    std::string_view alt = c.altNames;
    while (!alt.empty()) {
        const auto comma = alt.find(',');
        std::string_view item = alt.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        for (std::string_view kind : {"DNS:", "IP Address:"})
            if (item.starts_with(kind))
                names.emplace_back(item.substr(kind.size()));
        if (comma == std::string_view::npos)
            break;
        alt.remove_prefix(comma + 1);
    }
    if (names.empty()) {
        // "CN = mail.example" (OpenSSL's one-line form), among other parts.
        std::string_view s = c.subject;
        if (const auto at = s.find("CN = "); at != std::string_view::npos) {
            s.remove_prefix(at + 5);
            names.emplace_back(s.substr(0, s.find(',')));
        }
    }
    return names;
}

// ---- Outcomes -------------------------------------------------------------

std::string_view stateName(State state)
{
    return state == State::Ok ? "OK" : state == State::Warning ? "Warning" : "Failed";
}

Outcome passed(std::string text)
{
    Outcome o;
    o.state = State::Ok;
    o.text = std::move(text);
    return o;
}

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
    o.temporary = replyParts(reply).code / 100 == 4;
    o.text = what + ": " + (o.cause.empty() ? reply : o.cause + " (" + reply + ")");
    return o;
}

Stage stageOf(std::string_view command)
{
    if (command == "EHLO" || command == "HELO")
        return Stage::Ehlo;
    if (command == "STARTTLS")
        return Stage::Tls;
    if (command == "AUTH" || command == "(credentials)")
        return Stage::Auth;
    if (command == "MAIL")
        return Stage::Mail;
    if (command == "RCPT")
        return Stage::Rcpt;
    if (command == "DATA")
        return Stage::Data;
    if (command.empty())
        return Stage::Connect;
    return Stage::None;
}

bool tlsRefused(const Attempt& a, const Transcript& t)
{
    return a.mode != TlsMode::Plain && !t.stalled && !t.cancelled && t.curlCode == CURLE_SSL_CONNECT_ERROR;
}

bool certificateRefused(const Attempt& a, const Transcript& t)
{
    return a.mode != TlsMode::Plain && a.verify && !t.stalled && !t.cancelled
           && t.curlCode == CURLE_PEER_FAILED_VERIFICATION;
}

Outcome cleartextOutcome(const Transcript& t)
{
    Outcome o;
    o.state = State::Warning;
    o.stage = Stage::Auth;
    o.text = std::string("not tried: the password would travel unencrypted ")
             + (t.offers("STARTTLS") ? "(the settings use no TLS, though the server offers STARTTLS)"
                                     : "(the server offers no STARTTLS)");
    return o;
}

namespace {

Outcome certificateOutcome(const Attempt& a, const Transcript& t, const Probed& probed, std::int64_t now)
{
    const std::string& err = t.errorText;
    const Certificate* cert = t.certificate.known()                         ? &t.certificate
                              : probed.certificate && probed.certificate->known() ? &*probed.certificate
                                                                                  : nullptr;
    if (contains(err, "subject name") || contains(err, "does not match") || contains(err, "hostname mismatch")) {
        const auto names = cert ? certificateNames(*cert) : std::vector<std::string>{};
        if (names.empty())
            return failed("certificate name mismatch (" + err + ")", Stage::Tls);
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "" : ", ") + n;
        std::string host = a.host;
        if (host.size() > 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        return failed("certificate name mismatch: the certificate is for " + list + ", not " + host, Stage::Tls);
    }
    const std::string reason = err.starts_with("SSL certificate problem: ") ? err.substr(25) : err;
    auto notTrusted = [](const std::string& why) { return failed("certificate not trusted: " + why, Stage::Tls); };
    if (contains(reason, "has expired")) {
        if (!cert || !cert->expires)
            return notTrusted("expired");
        const int days = -daysLeft(*cert->expires, now);
        return notTrusted(days == 0 ? std::string("expired today") : "expired " + plural(days, "day") + " ago");
    }
    if (contains(reason, "not yet valid"))
        return notTrusted("not valid yet");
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
    const std::string reply = t.lastReply();
    const std::string verb = t.lastCommand();
    const std::string err = t.errorText;
    const Stage verbStage = stageOf(verb);
    auto noAnswer = [&] {
        Outcome o;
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
        if (verb == "HELO" && t.commandBefore() == "EHLO")
            return refusal("EHLO and HELO refused", reply, Stage::Ehlo);
        return refusal(verb + " refused", reply, verbStage);
    };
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
        if (a.authenticate && !t.sent("AUTH"))
            return failed("authentication not offered by the server", Stage::Auth);
        if (a.mode == TlsMode::Explicit && t.tlsVersion.empty())
            return passed("OK, without TLS (STARTTLS not offered)");
        return passed();
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return failed("name not found", Stage::Connect);
    case CURLE_COULDNT_CONNECT: {
        Outcome o = failed("", Stage::Connect);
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
        const std::string what = a.exactMinor >= 0 ? tlsName(a.exactMinor) : std::string("TLS");
        const auto& offered = probed.offered;
        if (!offered)
            return failed(what + " refused (" + err + ")", Stage::Tls);
        if (offered->empty())
            return failed(what + " refused (the server offers no TLS version: " + err + ")", Stage::Tls);
        std::string list;
        for (int minor : *offered)
            list += (list.empty() ? "" : ", ") + tlsName(minor);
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
        return failed(std::string(curl_easy_strerror(CURLcode(t.curlCode))) + (err.empty() ? "" : " (" + err + ")"),
                      verbStage);
    }
}

Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt)
{
    if (!plan.attempt || !attempt)
        return failed(plan.problem.empty() ? std::string("not checked") : "not checked: " + plan.problem);
    Outcome out = *attempt;
    if (!plan.obsolete.empty()) {
        out = failed(plan.obsolete + " (with a current version: " + attempt->text + ")", Stage::Tls);
        out.temporary = false;
    }
    if (!plan.note.empty())
        out.text += " (" + plan.note + ")";
    return out;
}

Outcome withWarnings(Outcome outcome, const std::vector<std::string>& warnings)
{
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
    std::string plain("\0", 1);
    plain.append(username).push_back('\0');
    plain.append(password);
    replaceAll(text, base64(plain), "*****");
    replaceAll(text, base64(password), "*****");
    replaceAll(text, password, "*****");
    return text;
}

}  // namespace mail
