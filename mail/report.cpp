#include "report.h"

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
    return {r.entity ? std::to_string(*r.entity) : std::string(), r.description, r.server,
            r.done ? r.outcome : std::string("..."), r.tls, r.cipher, r.done ? secondsText(r.seconds) : ""};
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
            std::string c = cells[i];
            std::replace_if(c.begin(), c.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }, ' ');
            out += (i ? "\t" : "") + c;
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
            const std::string& c = cells[i];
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
    std::string company = r.entity ? "company " + std::to_string(*r.entity) : std::string("the editors' settings");
    if (!r.description.empty())
        company += " (" + r.description + ")";
    std::string line = "Mail server check, " + company + ", " + r.server + ": " + r.outcome;
    if (!r.tls.empty())
        line += "; " + r.tls + (r.cipher.empty() ? "" : " " + r.cipher);
    return line + "; " + secondsText(r.seconds);
}

}  // namespace mail
