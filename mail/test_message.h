#pragma once
// A company's test message as it goes after DATA: its own From, Reply-To and
// subject, its body and a line that names it, in MIME for any text (UTF-8,
// encoded words in headers, the body in base64). No Bcc header: a BCC copy
// is a recipient of the envelope only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

struct TestMessage {
    std::string from;     // the From value as stored: "Name <address>" or an address
    std::string replyTo;  // as stored; empty: no Reply-To
    std::string to;       // the address asked for
    std::string subject;  // as stored; empty: "Test of the mail settings of <company>"
    std::string body;     // as stored
    std::string company;  // its description, or "company 7"
    std::optional<std::int32_t> entity;
    std::int64_t when = 0;  // seconds since 1970, UTC
    std::string messageId;  // the unique part of its Message-ID
};

// The whole message: headers, a blank line, the body; CRLF line ends.
std::string messageText(const TestMessage& message);

// A header's text as it may go: as it is when it is short printable ASCII,
// else RFC 2047 encoded words of at most 75 characters on folded lines.
std::string headerText(std::string_view utf8);
// "Name <address>" with the name quoted or encoded as needed; an address alone as it is.
std::string addressHeader(std::string_view value);

}  // namespace mail
