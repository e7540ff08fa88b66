/*
 * Fills a Transcript from curl's debug text. Server lines are counted, cut to kLineBytes and kept.
 * Client lines are reduced to a command word. Info text yields the TLS summary, the connection and
 * curl's own size bounds. Per-reply state (replyLines_, inEhlo_) is reset by each client line and
 * read by the server lines that follow, so the calls must come in the order the dialogue happened.
 */
#include "transcript.h"

#include "mail/check_plan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace mail {

namespace {

// Splits on LF and drops trailing CRs and empty lines; a chunk without a final newline still gives
// its last line.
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

std::string upper(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

}  // namespace

void Transcript::keep(Line line)
{
    dialogue.push_back(std::move(line));
    // Drops from the front so that the newest kKeptLines stay, and droppedLines counts what went.
    while (dialogue.size() > kKeptLines) {
        dialogue.pop_front();
        ++droppedLines;
    }
}

void Transcript::setTooLong(std::string what)
{
    // Only the first overrun is recorded, together with the command it answered.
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
            // Backs up over continuation bytes (10xxxxxx): a cut at 1000 that lands on the second
            // byte of a two-byte character keeps 999 bytes.
            while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
                --end;
            kept.text.resize(end);
        }
        // An over-long line is reported before the line count; lines are counted per reply, since
        // replyLines_ restarts at each client line.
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
            // A line without '-' after its code is the last line of the reply.
            if (line.size() <= 3 || line[3] != '-')
                inEhlo_ = false;
        }
        // Lines after QUIT do not replace the reply that lastReply gives.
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
        // Only the first word is kept, upper-cased, so "ehlo host" becomes EHLO.
        std::string word = upper(line.substr(0, line.find(' ')));
        // Anything else is a credential sent after a 334.
        if (std::find(verbs.begin(), verbs.end(), word) == verbs.end())
            word = "(credentials)";
        // Each command starts a new reply, so serverLines counts that reply's lines from zero.
        replyLines_ = 0;
        if (word == "EHLO") {
            inEhlo_ = true;
            ehloKeywords.clear();
        }
        if (word == "QUIT")
            quitSent_ = true;
        // After QUIT both command fields stop moving, so lastCommand and commandBefore name what
        // preceded the closing QUIT.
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
    // The version and cipher are split at " / ", and the cipher ends at the first space: "TLSv1.3
    // / TLS_AES_256_GCM_SHA384 / x" gives TLS_AES_256_GCM_SHA384.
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

}  // namespace mail
