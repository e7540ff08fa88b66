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

std::string seconds(std::chrono::milliseconds ms)
{
    char buf[32];
    if (ms.count() % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(ms.count() / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", double(ms.count()) / 1000.0);
    return buf;
}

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
        std::string word(line.substr(0, line.find(' ')));
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        // Anything else is a credential sent after a 334.
        if (std::find(verbs.begin(), verbs.end(), word) == verbs.end())
            word = "(credentials)";
        replyLines_ = 0;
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

bool tlsRefused(const Attempt& a, const Transcript& t)
{
    return a.mode != TlsMode::Plain && !t.stalled && !t.cancelled && t.curlCode == CURLE_SSL_CONNECT_ERROR;
}

Outcome classify(const Attempt& a, const Transcript& t, const std::optional<std::vector<int>>& offered)
{
    const std::string reply = t.lastReply();
    const std::string verb = t.lastCommand();
    const std::string err = t.errorText;
    auto fail = [](std::string text) { return Outcome{false, std::move(text)}; };
    auto noAnswer = [&] {
        if (!t.connected && !t.greeted())
            return fail("no answer (connect timed out)");
        if (!t.greeted() && a.mode == TlsMode::Implicit && t.tlsVersion.empty())
            return fail("no answer to the TLS handshake within " + seconds(t.replyBound));
        if (!t.greeted())
            return fail("no greeting within " + seconds(t.replyBound));
        return fail("no answer to " + (verb.empty() ? std::string("the greeting") : verb) + " within "
                    + seconds(t.replyBound));
    };
    // What the server refused, in its own words: "NOOP refused: 550 ...".
    const bool refusal = reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5')
                         && std::isdigit(static_cast<unsigned char>(reply[1]))
                         && std::isdigit(static_cast<unsigned char>(reply[2]));
    auto refused = [&] {
        if (verb.empty())
            return fail("refused at the greeting: " + reply);
        if (verb == "HELO" && t.commandBefore() == "EHLO")
            return fail("EHLO and HELO refused: " + reply);
        return fail(verb + " refused: " + reply);
    };
    if (t.cancelled)
        return fail("cancelled");
    if (!t.tooLong.empty())
        return fail("reply too long "
                    + (t.tooLongAfter.empty() ? std::string("at the greeting") : "to " + t.tooLongAfter) + " ("
                    + t.tooLong + ")");
    if (t.stalled)
        return noAnswer();
    switch (t.curlCode) {
    case CURLE_OK: {
        if (a.authenticate && std::find(t.commands.begin(), t.commands.end(), "AUTH") == t.commands.end())
            return fail("authentication not offered by the server");
        if (a.mode == TlsMode::Explicit && t.tlsVersion.empty())
            return {true, "OK, without TLS (STARTTLS not offered)"};
        return {true, "OK"};
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return fail("name not found");
    case CURLE_COULDNT_CONNECT:
        if (t.osErrno == ECONNREFUSED || contains(err, "refused"))
            return fail("refused");
        if (t.osErrno == ETIMEDOUT || contains(err, "imed out") || contains(err, "Timeout"))
            return fail("no answer (connect timed out)");
        if (t.osErrno == EHOSTUNREACH || t.osErrno == ENETUNREACH)
            return fail("cannot connect (no route to the host)");
        return fail("cannot connect (" + err + ")");
    case CURLE_OPERATION_TIMEDOUT:
        return noAnswer();
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        if (refusal)  // a 421 and the connection closed
            return refused();
        if (!t.greeted())
            return fail("no greeting (the server closed the connection)");
        return fail("the server closed the connection after " + (verb.empty() ? std::string("the greeting") : verb));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_REMOTE_ACCESS_DENIED:
        if (refusal)
            return refused();
        if (verb.empty())
            return fail("no greeting (" + (reply.empty() ? err : reply) + ")");
        return fail("unexpected reply to " + verb + ": " + reply);
    case CURLE_USE_SSL_FAILED:
        if (verb == "STARTTLS")
            return fail("STARTTLS refused: " + reply);
        return fail("STARTTLS not offered");
    case CURLE_SSL_CONNECT_ERROR: {
        const std::string what = a.exactMinor >= 0 ? tlsName(a.exactMinor) : std::string("TLS");
        if (!offered)
            return fail(what + " refused (" + err + ")");
        if (offered->empty())
            return fail(what + " refused (the server offers no TLS version: " + err + ")");
        std::string list;
        for (int minor : *offered)
            list += (list.empty() ? "" : ", ") + tlsName(minor);
        if (!a.lowSecurity && offered->back() < 2)
            return fail(what + " refused (the server offers only " + list
                        + ", which current TLS libraries refuse by default)");
        return fail(what + " refused (the server offers " + list + ")");
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        if (contains(err, "subject name") || contains(err, "does not match") || contains(err, "hostname mismatch"))
            return fail("certificate name mismatch (" + err + ")");
        return fail("certificate not trusted ("
                    + (err.starts_with("SSL certificate problem: ") ? err.substr(25) : err) + ")");
    case CURLE_SSL_CACERT_BADFILE:
        return fail("trusted authorities cannot be read (" + err + ")");
    case CURLE_LOGIN_DENIED:
        return fail("authentication refused: " + (reply.empty() ? err : reply));
    case CURLE_AUTH_ERROR:
        return fail("authentication refused: no mechanism in common");
    default:
        return fail(std::string(curl_easy_strerror(CURLcode(t.curlCode))) + (err.empty() ? "" : " (" + err + ")"));
    }
}

Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt)
{
    if (!plan.attempt || !attempt)
        return {false, plan.problem.empty() ? std::string("not checked") : "not checked: " + plan.problem};
    Outcome out = *attempt;
    if (!plan.obsolete.empty())
        out = {false, plan.obsolete + " (with a current version: " + attempt->text + ")"};
    if (!plan.note.empty())
        out.text += " (" + plan.note + ")";
    return out;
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
