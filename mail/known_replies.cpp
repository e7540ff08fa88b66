/*
 * Matches a mail server's reply against a fixed table of known failures and returns the
 * plain-words cause and remedy of the first entry that fits. replyParts splits a reply into its
 * three-digit code and its enhanced status code. knownCause uses those parts, the step the reply
 * came at and a case-blind search of the text to walk the table in order. The same parsing also
 * backs stageName's labels and the throttled test on codes 421, 432 and 454. Order in the table
 * matters because the first hit wins.
 */
#include "known_replies.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace mail {

namespace {

// A reply is known when its code, its enhanced code (exactly, or its start
// where it ends with a dot) and a part of its text match, at the step given;
// an empty field matches anything. The first known reply that matches tells.
struct KnownReply {
    // Compared as text with the reply's parsed code, so "535" only matches a reply whose first
    // three characters are the digits 535.
    std::string_view code;
    // Every entry in the table gives a non-empty value, which knownCause relies on when it reads
    // its last character; as a result, a reply with no enhanced code matches no entry.
    std::string_view enhanced;
    std::string_view contains;  // compared without regard to letter case
    Stage stage;                // None: at any step
    std::string_view cause;     // the cause, then what to do
};

// Entries with a text condition come before the catch-all entry for the same codes, because the
// first match wins. For example, "535 5.7.139 ... basic authentication is disabled" must reach its
// own entry before the bare 5.7.139 one. The two "5.1." prefix entries differ only in stage, so a
// 5.1.x reply names the sender after MAIL and the recipient after RCPT.
constexpr std::array kKnownReplies{
    // Microsoft 365's password logins (basic authentication) turned off.
    KnownReply{"535", "5.7.139", "basic authentication is disabled", Stage::None,
               "Microsoft 365 has basic authentication turned off for this mailbox or tenant: turn on authenticated "
               "SMTP for the mailbox, or send through a relay"},
    KnownReply{"535", "5.7.139", "SmtpClientAuthentication is disabled", Stage::None,
               "Microsoft 365 has authenticated SMTP turned off for the whole tenant: turn it on for this mailbox "
               "(Microsoft 365 admin center, the user's Mail settings, \"Authenticated SMTP\"), or send through a "
               "relay"},
    KnownReply{"535", "5.7.139", "security defaults", Stage::None,
               "Microsoft 365's security defaults block password logins such as this one: turn security defaults "
               "off for the tenant, or send through a relay"},
    KnownReply{"535", "5.7.139", "", Stage::None,
               "Microsoft 365 refuses a password login for this account: turn on authenticated SMTP for the "
               "mailbox, or send through a relay"},
    KnownReply{"550", "5.7.30", "", Stage::None,
               "Microsoft 365 no longer takes a password login for sending from a program (basic authentication "
               "for client submission is off): send through a relay"},
    KnownReply{"", "5.7.60", "", Stage::None,
               "the mailbox that logged in may not send as this From address: give the mailbox the \"Send As\" "
               "permission for the address, or make the From address the mailbox's own"},
    KnownReply{"", "5.2.0", "SendAsDenied", Stage::None,
               "the mailbox that logged in may not send as this From address (Send As denied): give the mailbox "
               "the \"Send As\" permission for the address, or make the From address the mailbox's own"},
    KnownReply{"", "5.7.54", "", Stage::None,
               "the server does not relay this mail to a domain it does not accept: in Microsoft 365 add a "
               "connector for this computer's address or certificate, or log in with a mailbox of the server"},
    KnownReply{"", "5.7.1", "relay", Stage::None,
               "the server refuses to relay: it takes mail for other domains only from senders that log in or from "
               "addresses it allows: turn on Use Authentication with a mailbox of this server, or have this "
               "computer's address allowed on the relay"},
    KnownReply{"534", "5.7.9", "", Stage::None,
               "the account needs an app password (it has two-step verification): create an app password for it "
               "and enter that as the password"},
    KnownReply{"535", "5.7.8", "", Stage::None,
               "the server does not take this user name and password: check both; a changed or expired password "
               "is the usual cause"},
    KnownReply{"421", "4.7.66", "", Stage::None,
               "the server refuses TLS 1.0 and 1.1: set the SSL type to sslvSSLv23 (the highest version both sides "
               "have)"},
    KnownReply{"451", "5.7.3", "", Stage::None,
               "the server takes mail only over an encrypted session: tick Use SSL and set TLS to Require"},
    KnownReply{"530", "5.7.0", "STARTTLS", Stage::None,
               "the server takes mail only over an encrypted session: tick Use SSL and set TLS to Require"},
    KnownReply{"530", "5.7.0", "", Stage::None,
               "the server takes mail only from senders that log in: tick Use Authentication and give a user name "
               "and password of this server"},
    KnownReply{"530", "5.7.57", "", Stage::None,
               "the server takes mail only from senders that log in: tick Use Authentication and give a user name "
               "and password of this server"},
    // Throttling: a later try passes.
    KnownReply{"432", "4.3.2", "", Stage::None,
               "the server takes no more sessions at once from this computer or for this mailbox: a later try "
               "passes; if it recurs, check fewer companies at once per server"},
    KnownReply{"421", "4.3.0", "", Stage::None,
               "the server cannot take mail now (busy, or throttling this computer): a later try passes"},
    KnownReply{"454", "4.7.0", "login", Stage::None,
               "the server has seen too many logins from this computer or for this account: wait before trying "
               "again; more tries can lock the account"},
    // Addresses the server does not take.
    KnownReply{"", "5.1.", "", Stage::Mail,
               "the server does not take this sender address: check the From address (its spelling and its domain)"},
    KnownReply{"", "5.1.", "", Stage::Rcpt,
               "the server does not take this recipient address: check it, or name another recipient for the check"},
};

// Case-insensitive substring test. Each byte goes through unsigned char before tolower, because
// passing a negative char to tolower is undefined.
bool containsFolded(std::string_view text, std::string_view part)
{
    // This early return also makes an empty part match an empty text. std::search would return
    // text.end() there, which would read as "not found".
    if (part.empty())
        return true;
    // Folding is byte by byte in the C locale sense, so only ASCII letters compare without case
    // and UTF-8 sequences must match exactly.
    const auto folded = [](unsigned char c) { return std::tolower(c); };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [&](char a, char b) {
               return folded(static_cast<unsigned char>(a)) == folded(static_cast<unsigned char>(b));
           })
           != text.end();
}

}  // namespace

std::string_view stageName(Stage stage)
{
    // Indexed by the enum's underlying value, so the eight names must stay in the enum's
    // declaration order, None through Data, with "" at index 0 for None.
    static constexpr std::array<std::string_view, 8> names{"", "connect", "tls", "ehlo", "auth", "mail", "rcpt", "data"};
    return names[std::size_t(stage)];
}

ReplyParts replyParts(std::string_view reply)
{
    ReplyParts out;
    const auto digit = [&](std::size_t i) { return i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])); };
    // Exactly three leading digits are required: "4210 x" or "42 x" gives code 0 and no enhanced
    // code, which knownCause then treats as unknown.
    if (!digit(0) || !digit(1) || !digit(2) || digit(3))
        return out;
    out.code = (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
    // "535 5.7.139 text" or "535-5.7.139 text": class.subject.detail after the
    // code. A reply may be its code alone ("250").
    std::size_t i = std::min<std::size_t>(4, reply.size());
    // Index 3 is skipped unchecked, whether it is a space or the "-" of a continuation line. For
    // "250" the start is clamped to the end, so the scan below reads nothing.
    const std::size_t start = i;
    int dots = 0;
    while (i < reply.size() && (digit(i) || (reply[i] == '.' && dots < 2))) {
        dots += reply[i] == '.';
        ++i;
    }
    const std::string_view e = reply.substr(start, i - start);
    // dots == 2 guarantees e is non-empty before front() and back() are read. A trailing dot as in
    // "5.1." is rejected. The token must end the reply or be followed by a space, so "5.7.1x"
    // yields no enhanced code.
    if (dots == 2 && (e.front() == '2' || e.front() == '4' || e.front() == '5') && e.back() != '.'
        && (i == reply.size() || reply[i] == ' '))
        out.enhanced = std::string(e);
    return out;
}

std::string knownCause(std::string_view reply, Stage stage)
{
    const ReplyParts parts = replyParts(reply);
    if (parts.code == 0)
        return {};
    // Turns the parsed number back into text for comparison with the table's string codes. Since a
    // valid code is exactly three digits, "535" round-trips as "535".
    const std::string code = std::to_string(parts.code);
    // Entries are tried in table order and the loop returns at the first one that passes all four
    // tests. If none passes, the result is empty.
    for (const KnownReply& k : kKnownReplies) {
        if (!k.code.empty() && k.code != code)
            continue;
        // A table value ending in '.' is a prefix test: "5.1." matches "5.1.1" and "5.1.10". Any
        // other value must equal the parsed code exactly, so "5.7.1" does not match "5.7.139".
        if (k.enhanced.back() == '.' ? !std::string_view(parts.enhanced).starts_with(k.enhanced)
                                     : k.enhanced != parts.enhanced)
            continue;
        if (k.stage != Stage::None && k.stage != stage)
            continue;
        // The search runs over the whole reply, code included, not just the text after the
        // enhanced code.
        if (!containsFolded(reply, k.contains))
            continue;
        return std::string(k.cause);
    }
    return {};
}

bool throttled(std::string_view reply)
{
    const int code = replyParts(reply).code;
    // Only the basic code counts. "421 4.7.66" (TLS versions refused) is therefore throttled here
    // even though knownCause gives it a different cause.
    return code == 421 || code == 432 || code == 454;
}

}  // namespace mail
