// The check's table written for other programs: CSV and JSON that read back
// as the very cells, and a terminal's table and TSV without a raw byte, for
// rows whose texts come from servers and stored values.
#include "fuzz_input.h"
#include "mail/output_formats.h"
#include "mail/report.h"
#include "visible.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// RFC 4180, as a spreadsheet reads it; nothing for text that is not CSV.
std::optional<std::vector<std::vector<std::string>>> parseCsv(std::string_view s)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    std::size_t i = 0;
    while (i < s.size()) {
        // A quoted section runs to its closing quote, and a doubled quote inside adds one quote;
        // afterwards, the same position goes on to the separator checks below.
        if (s[i] == '"') {
            for (++i;; ++i) {
                if (i >= s.size())
                    return std::nullopt;
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        cell += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += s[i];
            }
        }
        // For example, `a,"b""c"\r\n` gives the row {a, b"c}; only CRLF ends a row.
        if (s.substr(i, 2) == "\r\n") {
            row.push_back(std::move(cell));
            rows.push_back(std::move(row));
            cell.clear(), row.clear();
            i += 2;
        } else if (i < s.size() && s[i] == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            ++i;
        } else if (i < s.size()) {
            // A bare quote, CR or LF outside quotes makes the text something other than CSV as
            // read here.
            if (s[i] == '"' || s[i] == '\r' || s[i] == '\n')
                return std::nullopt;
            cell += s[i++];
        }
    }
    // Empty text gives zero rows; any cell or row still pending means the last line had no CRLF.
    if (!cell.empty() || !row.empty())
        return std::nullopt;  // a last line without its CRLF
    return rows;
}

// Converts a JSON string to UTF-8 bytes so it can be compared with reportCells' std::string; a
// value that is not a string gives "".
std::string utf8(const QJsonValue& v)
{
    const QByteArray b = v.toString().toUtf8();
    return std::string(b.constData(), std::size_t(b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    std::vector<mail::ResultRow> rows;
    // Up to 8 rows. Each row uses a choice byte, an optional entity byte, a seconds byte, twelve
    // texts and an expiry flag byte with an optional day byte.
    while (!in.empty() && rows.size() < 8) {
        mail::ResultRow r;
        const std::uint8_t choice = in.byte();
        if (choice & 1)
            r.entity = std::int32_t(in.byte()) - 128;
        r.done = choice & 2;
        r.state = mail::State((choice >> 2) % 3);
        // Bits 4-6 choose the stage; bit 7 is read separately as temporary.
        r.stage = mail::Stage((choice >> 4) % 8);
        r.temporary = choice & 0x80;
        // Gives 0 to about 36.4 seconds; 14 gives 2.0.
        r.seconds = in.byte() / 7.0;
        r.description = in.text();
        r.server = in.text();
        r.outcome = in.text();
        r.tls = in.text();
        r.cipher = in.text();
        r.reply = in.text();
        r.cause = in.text();
        r.certificate.subject = in.text();
        r.certificate.issuer = in.text();
        r.spf = in.text();
        r.dmarc = in.text();
        r.dkim = in.text();
        if (in.byte() & 1)
            r.certificate.expires = 1797120000 + std::int64_t(in.byte()) * 86400;
        r.checkedAt = 1797120000;
        rows.push_back(std::move(r));
    }
    const std::vector<std::size_t> order = mail::failedFirst(rows);
    FUZZ_CHECK(order.size() == rows.size());

    // CSV: the heading, then each row's cells as shown, none starting a formula.
    const auto csv = parseCsv(mail::csvText(rows));
    // One heading line plus one line per row.
    FUZZ_CHECK(csv && csv->size() == rows.size() + 1);
    std::vector<std::string> heading = mail::reportColumns();
    // The CSV carries three columns beyond reportColumns.
    heading.insert(heading.end(), {"SPF", "DMARC", "DKIM"});
    FUZZ_CHECK(csv->front() == heading);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const mail::ResultRow& r = rows[order[k]];
        std::vector<std::string> cells = mail::reportCells(r);
        // The expected cells must be visible before spreadsheetSafe adds its prefix, matching what
        // the CSV should hold.
        cells.insert(cells.end(), {db::visibleText(r.spf), db::visibleText(r.dmarc), db::visibleText(r.dkim)});
        for (std::string& c : cells) {
            FUZZ_CHECK(fuzz::visibleOnly(c));
            c = db::spreadsheetSafe(c);
        }
        // CSV line k+1 holds rows[order[k]], in failed-first order.
        FUZZ_CHECK((*csv)[k + 1] == cells);
    }

    // JSON: well formed, one object a row in the order given, texts as shown.
    const std::string json = mail::jsonText(rows);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    const QJsonArray companies = doc.object().value("companies").toArray();
    FUZZ_CHECK(std::size_t(companies.size()) == rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // JSON keeps the given row order, unlike the CSV.
        const QJsonObject o = companies[qsizetype(k)].toObject();
        const std::vector<std::string> cells = mail::reportCells(rows[k]);
        FUZZ_CHECK(utf8(o.value("description")) == cells[mail::ColDescription]);
        FUZZ_CHECK(utf8(o.value("outcome")) == cells[mail::ColOutcome]);
        FUZZ_CHECK(o.value("ok").toBool() == rows[k].ok());
        // Reply and entity are checked only when present.
        if (!rows[k].reply.empty())
            FUZZ_CHECK(utf8(o.value("reply")) == db::visibleText(rows[k].reply));
        if (rows[k].entity)
            FUZZ_CHECK(o.value("entity").toInt() == *rows[k].entity);
    }

    // A terminal and the clipboard get visible text, one line a row.
    FUZZ_CHECK(fuzz::visibleOnly(mail::tableText(rows), "\n"));
    const std::string tsv = mail::tsvText(rows);
    // TSV may hold tabs and CRLF line ends; the table allows only LF.
    FUZZ_CHECK(fuzz::visibleOnly(tsv, "\t\r\n"));
    for (const auto& r : rows)
        FUZZ_CHECK(fuzz::visibleOnly(mail::logLine(r)));
    return 0;
}
