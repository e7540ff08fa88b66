#include "test_message.h"

#include "mail/addresses.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <vector>

namespace mail {

namespace {

std::string base64(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// Splits UTF-8 text into pieces of at most `max` bytes, never inside a character.
std::vector<std::string_view> pieces(std::string_view text, std::size_t max)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t n = std::min(max, text.size());
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        if (n == 0)
            n = std::min(max, text.size());
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

bool printableAscii(std::string_view text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// Line ends as CRLF, whatever the stored text used.
std::string crlf(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string headerText(std::string_view utf8)
{
    // Short printable ASCII that could not be taken for an encoded word goes as it is.
    if (printableAscii(utf8) && utf8.size() <= 66 && utf8.find("=?") == std::string_view::npos)
        return std::string(utf8);
    // "=?UTF-8?B?" + base64 of 39 bytes (52 characters) + "?=": 64 characters,
    // which leave room for the header's name on its first line.
    std::string out;
    for (std::string_view piece : pieces(utf8, 39))
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") + base64(piece) + "?=";
    return out;
}

std::string addressHeader(std::string_view value)
{
    const std::string address = addressPart(value);
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    const auto open = v.rfind('<');
    if (open == std::string_view::npos || open == 0)
        return address;
    std::string_view name = v.substr(0, open);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        return address;
    std::string shown;
    if (printableAscii(name) && name.size() <= 60) {
        // A quoted string: the name may hold commas and other specials.
        shown = "\"";
        for (const char c : name)
            shown += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        shown += "\"";
    } else {
        shown = headerText(name);
        if (shown == name)  // never as it is: it holds more than an atom
            shown = "=?UTF-8?B?" + base64(name) + "?=";
    }
    // Folded before the address when the line would pass 78 characters
    // (counting a header name of up to 10).
    const auto lastLine = shown.size() - (shown.rfind('\n') == std::string::npos ? 0 : shown.rfind('\n') + 1);
    return shown + (lastLine + address.size() + 13 > 78 ? "\r\n <" : " <") + address + ">";
}

std::string messageText(const TestMessage& m)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(m.when, QTimeZone::utc());
    const std::string date = QLocale::c().toString(when, "ddd, dd MMM yyyy HH:mm:ss").toStdString() + " +0000";
    const std::string stamp = QLocale::c().toString(when, "yyyy-MM-dd HH:mm:ss").toStdString() + " UTC";
    const std::string subject =
        m.subject.empty() ? "Test of the mail settings of " + m.company : "Test: " + m.subject;
    const std::string from = addressPart(m.from);
    const auto at = from.rfind('@');
    const std::string domain = at != std::string::npos && isAscii(from) ? from.substr(at + 1) : "smtp-settings.invalid";

    std::string h;
    h += "Date: " + date + "\r\n";
    h += "From: " + addressHeader(m.from) + "\r\n";
    if (!m.replyTo.empty()) {
        std::string list;
        for (const std::string& item : addressList(m.replyTo))
            list += (list.empty() ? "" : ", ") + addressHeader(item);
        h += "Reply-To: " + list + "\r\n";
    }
    h += "To: " + m.to + "\r\n";
    h += "Subject: " + headerText(subject) + "\r\n";
    h += "Message-ID: <" + m.messageId + "@" + domain + ">\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: text/plain; charset=UTF-8\r\n";
    h += "Content-Transfer-Encoding: base64\r\n";
    h += "\r\n";

    std::string body = crlf(m.body);
    if (!body.empty())
        body += body.ends_with("\r\n") ? "\r\n" : "\r\n\r\n";
    body += "A test of the mail settings of " + m.company
            + (m.entity ? " (company " + std::to_string(*m.entity) + ")" : std::string()) + ", sent " + stamp
            + " by SMTP Settings.\r\n";
    // base64 in lines of 76 characters.
    const std::string encoded = base64(body);
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        h += encoded.substr(i, 76) + "\r\n";
    return h;
}

}  // namespace mail
