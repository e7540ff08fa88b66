/*
 * Turns result rows into text for other readers: an aligned terminal table, JSON, and the
 * tab-separated and CSV spreadsheet forms. Every form starts from reportCells, so its cells are
 * the report's visible texts in reportColumns' order. The table and the JSON pick cells by the Col
 * indices, while the TSV and the CSV write every column in failedFirst order. displayWidth
 * measures each cell in terminal columns, so the table pads by what a terminal shows rather than
 * by bytes. jsonString and isoTime are the helpers the JSON uses.
 */
#include "output_formats.h"

#include "db/text_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mail {

std::size_t displayWidth(const std::string& s)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        // The sequence length comes from the lead byte alone: 0xF0 and up is four bytes, 0xE0
        // three, 0xC0 two. Anything else, ASCII or a continuation byte met on its own, is one byte
        // and one character.
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text ends the count, so its partial bytes add no
        // width.
        if (i + std::size_t(len) > s.size())
            break;
        if (len > 1) {
            // Keeps the lead byte's payload bits (0x7F >> 2 = 0x1F for two bytes, 0x0F for three,
            // 0x07 for four), then adds six bits per continuation byte: "é" is C3 A9, so (0xC3 &
            // 0x1F) = 3 and (3 << 6) | 0x29 = 0xE9.
            cp = c & (0x7Fu >> len);
            for (int k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3Fu);
        }
        i += std::size_t(len);
        // Combining diacritical marks, zero-width space and joiners, variation selectors and
        // combining marks for symbols take no column.
        const bool combining = (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200D)
                               || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x20D0 && cp <= 0x20FF);
        // Hangul Jamo, the CJK span (without U+303F), Hangul syllables, compatibility ideographs,
        // vertical and fullwidth forms, two emoji blocks and the supplementary ideograph planes
        // take two columns.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F)
                          || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF)
                          || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60)
                          || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F)
                          || (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
        // "日本" gives 4; "e" followed by U+0301 gives 1.
        width += combining ? 0 : wide ? 2 : 1;
    }
    return width;
}

std::string tableText(const std::vector<ResultRow>& rows)
{
    // The window's columns but the cipher and the certificate.
    // The delivery verdict where the run had one.
    const bool delivery = std::any_of(rows.begin(), rows.end(), [](const ResultRow& r) { return r.deliveryChecked; });
    // The order here is the table's column order. ColDelivery must stay last, because the next
    // line drops the last entry when no row had a delivery check.
    static const int kAll[] = {ColEntity, ColDescription, ColServer, ColState, ColOutcome, ColTls, ColTime, ColDelivery};
    const std::vector<int> kColumns(std::begin(kAll), std::end(kAll) - (delivery ? 0 : 1));
    std::vector<std::vector<std::string>> lines;
    {
        std::vector<std::string> heading;
        for (int c : kColumns)
            heading.push_back(reportColumns()[std::size_t(c)]);
        lines.push_back(std::move(heading));
    }
    for (const ResultRow& r : rows) {
        const std::vector<std::string> cells = reportCells(r);
        std::vector<std::string> line;
        for (int c : kColumns)
            line.push_back(cells[std::size_t(c)]);
        lines.push_back(std::move(line));
    }
    // A column's width is the widest display width of its heading and of every row's cell.
    std::vector<std::size_t> widths(kColumns.size(), 0);
    for (const auto& line : lines)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(line[c]));
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            // Never negative, since widths[c] is at least this cell's width.
            const std::string pad(widths[c] - displayWidth(line[c]), ' ');
            // Numbers to the right: the company and the time.
            const bool right = c == 0 || kColumns[c] == ColTime;
            // Two spaces separate columns; none come before the first.
            if (c)
                text += "  ";
            text += right ? pad + line[c] : line[c] + pad;
        }
        // Cuts the padding of the last column and of trailing empty cells. On an all-space line
        // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole line is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

std::string isoTime(std::int64_t seconds)
{
    // The time of day, made non-negative for moments before 1970: -1 gives ((-1 % 86400) + 86400)
    // % 86400 = 86399, that is 23:59:59. The date part comes from dateText.
    const std::int64_t t = ((seconds % 86400) + 86400) % 86400;
    char buf[16];
    // "T23:59:59Z" is ten characters, so 16 bytes hold it with its terminating nul.
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", int(t / 3600), int(t / 60 % 60), int(t % 60));
    return dateText(seconds) + buf;
}

std::string jsonString(std::string_view s)
{
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string jsonText(const std::vector<ResultRow>& rows)
{
    // Empty texts become JSON null rather than "".
    auto text = [](const std::string& s) { return s.empty() ? std::string("null") : jsonString(s); };
    std::string out = "{\"companies\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ResultRow& r = rows[i];
        const std::vector<std::string> cells = reportCells(r);
        const ReplyParts reply = replyParts(r.reply);
        const auto days = r.certificateDaysLeft();
        char seconds[32];
        // Rounded to milliseconds: 1.23456 s is written 1.235.
        std::snprintf(seconds, sizeof seconds, "%.3f", std::round(r.seconds * 1000) / 1000);
        // The first object follows the array's opening on a new line; each later one is preceded
        // by a comma.
        out += i ? ",\n  " : "\n  ";
        out += "{\"entity\": " + (r.entity ? std::to_string(*r.entity) : std::string("null"));
        out += ", \"description\": " + jsonString(cells[ColDescription]);
        out += ", \"server\": " + jsonString(cells[ColServer]);
        // Null while the row is not done; reportCells leaves the state cell empty then.
        out += ", \"state\": " + (r.done ? jsonString(cells[ColState]) : std::string("null"));
        out += std::string(", \"ok\": ") + (r.ok() ? "true" : "false");
        out += ", \"outcome\": " + jsonString(cells[ColOutcome]);
        out += ", \"stage\": " + text(std::string(stageName(r.stage)));
        // A code of 0 from replyParts is written as null.
        out += ", \"code\": " + (reply.code ? std::to_string(reply.code) : std::string("null"));
        out += ", \"enhanced_code\": " + text(reply.enhanced);
        // Cause, reply and certificate fields are raw row fields, not cells, so they go through
        // visibleText here.
        out += ", \"cause\": " + text(db::visibleText(r.cause));
        out += ", \"reply\": " + text(db::visibleText(r.reply));
        out += ", \"tls\": " + jsonString(cells[ColTls]);
        out += ", \"cipher\": " + jsonString(cells[ColCipher]);
        out += ", \"cert_subject\": " + text(db::visibleText(r.certificate.subject));
        out += ", \"cert_issuer\": " + text(db::visibleText(r.certificate.issuer));
        out += ", \"cert_expires\": "
               + (r.certificate.expires ? jsonString(isoTime(*r.certificate.expires)) : std::string("null"));
        out += ", \"cert_days_left\": " + (days ? std::to_string(*days) : std::string("null"));
        out += std::string(", \"seconds\": ") + seconds;
        // Delivery fields are null without a delivery check, and also when checked but empty.
        auto delivery = [&](const std::string& s) { return r.deliveryChecked ? text(db::visibleText(s)) : std::string("null"); };
        out += ", \"spf\": " + delivery(r.spf);
        out += ", \"dmarc\": " + delivery(r.dmarc);
        out += ", \"dkim\": " + delivery(r.dkim);
        out += ", \"delivery_state\": " + delivery(std::string(stateName(r.deliveryState)));
        out += ", \"delivery_cause\": " + delivery(r.deliveryCause) + "}";
    }
    // With no rows the output is {"companies": []}.
    out += rows.empty() ? "]}\n" : "\n]}\n";
    return out;
}

std::string tsvText(const std::vector<ResultRow>& rows)
{
    auto line = [](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Cells are visible text: no tab or line break is left in them.
            out += (i ? "\t" : "") + db::spreadsheetSafe(cells[i]);
        }
        return out + "\n";
    };
    // The heading has every report column, cipher and certificate included, unlike the terminal
    // table.
    std::string out = line(reportColumns());
    for (std::size_t i : failedFirst(rows))
        out += line(reportCells(rows[i]));
    return out;
}

std::string csvText(const std::vector<ResultRow>& rows)
{
    auto line = [](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Made spreadsheet-safe before quoting, so the quoting sees the final text.
            const std::string c = db::spreadsheetSafe(cells[i]);
            if (i)
                out += ',';
            // A cell is quoted only when it holds a comma, quote, CR or LF; inside, quotes are
            // doubled: a"b becomes "a""b".
            if (c.find_first_of(",\"\r\n") == std::string::npos) {
                out += c;
                continue;
            }
            out += '"';
            for (char ch : c)
                out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out += '"';
        }
        // CRLF line ends, as CSV readers expect.
        return out + "\r\n";
    };
    std::vector<std::string> heading = reportColumns();
    heading.insert(heading.end(), {"SPF", "DMARC", "DKIM"});
    std::string out = line(heading);
    for (std::size_t i : failedFirst(rows)) {
        std::vector<std::string> cells = reportCells(rows[i]);
        // SPF, DMARC and DKIM are appended whether or not the row had a delivery check, and in the
        // heading's order.
        for (const std::string* field : {&rows[i].spf, &rows[i].dmarc, &rows[i].dkim})
            cells.push_back(db::visibleText(*field));
        out += line(cells);
    }
    return out;
}

}  // namespace mail
