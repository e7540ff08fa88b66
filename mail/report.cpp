#include "report.h"

#include "db/text_encoding.h"

#include <algorithm>
#include <cstdio>

namespace mail {

const std::vector<std::string>& reportColumns()
{
    static const std::vector<std::string> columns{"Company", "Description", "Server", "Outcome",
                                                  "TLS",     "Cipher",      "Time"};
    return columns;
}

std::string secondsText(double seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    return buf;
}

std::vector<std::string> reportCells(const ResultRow& r)
{
    using db::visibleText;
    return {r.entity ? std::to_string(*r.entity) : std::string(),
            visibleText(r.description),
            visibleText(r.server),
            r.done ? visibleText(r.outcome) : std::string("..."),
            visibleText(r.tls),
            visibleText(r.cipher),
            r.done ? secondsText(r.seconds) : ""};
}

std::vector<std::size_t> failedFirst(const std::vector<ResultRow>& rows)
{
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !rows[i].ok; });
    return order;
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
            const std::string c = db::spreadsheetSafe(cells[i]);
            if (i)
                out += ',';
            if (c.find_first_of(",\"\r\n") == std::string::npos) {
                out += c;
                continue;
            }
            out += '"';
            for (char ch : c)
                out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out += '"';
        }
        return out + "\r\n";
    };
    std::string out = line(reportColumns());
    for (std::size_t i : failedFirst(rows))
        out += line(reportCells(rows[i]));
    return out;
}

std::string logLine(const ResultRow& r)
{
    const std::vector<std::string> cells = reportCells(r);
    std::string company = r.entity ? "company " + cells[0] : std::string("the editors' settings");
    if (!cells[1].empty())
        company += " (" + cells[1] + ")";
    std::string line = "Mail server check, " + company + ", " + cells[2] + ": " + cells[3];
    if (!cells[4].empty())
        line += "; " + cells[4] + (cells[5].empty() ? "" : " " + cells[5]);
    return line + "; " + secondsText(r.seconds);
}

std::string dialogueText(const ResultRow& r, const Transcript* t, std::string_view username,
                         std::string_view password)
{
    const std::vector<std::string> cells = reportCells(r);
    std::string out = r.entity ? "Company " + cells[0] : std::string("The editors' settings");
    if (!cells[1].empty())
        out += " (" + cells[1] + ")";
    out += ", " + cells[2] + "\n";
    out += "Outcome: " + cells[3] + "\n";
    out += "TLS: " + (cells[4].empty() ? std::string("none") : cells[4] + (cells[5].empty() ? "" : ", " + cells[5]))
           + "\n\n";
    if (!t) {
        out += r.done ? "No conversation: the settings were not tried.\n" : "Not finished yet.\n";
        return out;
    }
    if (t->dialogue.empty())
        out += "Nothing was said: no connection was made, or the server did not speak.\n";
    if (t->droppedLines > 0)
        out += "(" + std::to_string(t->droppedLines) + " earlier lines not kept)\n";
    for (const auto& line : t->dialogue) {
        out += line.fromServer ? "S: " : "C: ";
        out += db::visibleText(withoutPassword(line.text, username, password));
        if (line.length > line.text.size())
            out += " ... (cut: more than " + std::to_string(Transcript::kLineBytes) + " characters)";
        out += "\n";
    }
    return out;
}

}  // namespace mail
