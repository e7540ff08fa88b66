/*
 * Builds the report's view of a ResultRow: the ten cells every output form takes, the state and
 * outcome that combine the server check with the delivery check, the failed-first order, and the
 * log and dialogue texts. The Col indices used here and in the other forms index both
 * reportColumns and the vector reportCells returns, so the two must keep one order. Every cell
 * passes through visibleText; fields taken straight from the row are made visible where they are
 * used.
 */
#include "report.h"

#include "db/text_encoding.h"

#include <algorithm>
#include <cstdio>

namespace mail {

const std::vector<std::string>& reportColumns()
{
    // Callers index this list with the Col constants, the same way they index reportCells' vector.
    static const std::vector<std::string> columns{"Company", "Description", "Server",      "State", "Outcome",
                                                  "TLS",     "Cipher",      "Certificate", "Time", "Delivery"};
    return columns;
}

std::optional<int> ResultRow::certificateDaysLeft() const
{
    if (!certificate.expires)
        return std::nullopt;
    // Counted from the time of the check, not from the present.
    return daysLeft(*certificate.expires, checkedAt);
}

std::string certificateText(const ResultRow& r)
{
    // An unknown certificate leaves the cell empty.
    if (!r.certificate.known())
        return {};
    std::string out = r.certificate.subject;
    if (!r.certificate.issuer.empty())
        out += "; issuer " + r.certificate.issuer;
    if (r.certificate.expires)
        out += "; " + expiryText(*r.certificate.expires, r.checkedAt);
    return out;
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
    // While not done, the state and time are empty and the outcome reads "..."; the other cells
    // are filled already.
    return {r.entity ? std::to_string(*r.entity) : std::string(),
            visibleText(r.description),
            visibleText(r.server),
            r.done ? std::string(stateName(r.state)) : std::string(),
            r.done ? visibleText(r.outcome) : std::string("..."),
            visibleText(r.tls),
            visibleText(r.cipher),
            visibleText(certificateText(r)),
            r.done ? secondsText(r.seconds) : "",
            visibleText(deliveryText(r))};
}

std::string deliveryText(const ResultRow& r)
{
    if (!r.deliveryChecked)
        return {};
    std::string out(stateName(r.deliveryState));
    // The cause is shown only for a Warning or Failed verdict.
    if (r.deliveryState != State::Ok && !r.deliveryCause.empty())
        out += ": " + r.deliveryCause;
    return out;
}

State overallState(const ResultRow& r)
{
    // A row not done counts as Failed. The enum runs Ok < Warning < Failed, so the worse state
    // wins: server Warning with delivery Failed gives Failed.
    const State server = r.done ? r.state : State::Failed;
    return r.deliveryChecked && r.deliveryState > server ? r.deliveryState : server;
}

std::string overallOutcome(const ResultRow& r)
{
    // The delivery verdict is appended only when it is worse than the server's state, that is,
    // when it changed the overall state.
    if (!r.deliveryChecked || r.deliveryState <= (r.done ? r.state : State::Failed))
        return r.outcome;
    return r.outcome + "; delivery " + deliveryText(r);
}

std::vector<std::size_t> failedFirst(const std::vector<ResultRow>& rows)
{
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        order[i] = i;
    const auto rank = [&](std::size_t i) {
        const ResultRow& r = rows[i];
        // The rank uses ok() and state only, not the delivery verdict. The stable sort keeps the
        // given order within failed (0), warning (1) and the rest (2).
        return !r.ok() ? 0 : r.state == State::Warning ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    return order;
}

std::string deliveryLogLine(const ResultRow& r)
{
    const std::vector<std::string> cells = reportCells(r);
    // A row without an entity is the editors' settings.
    std::string company = r.entity ? "company " + cells[0] : std::string("the editors' settings");
    if (!cells[1].empty())
        company += " (" + cells[1] + ")";
    return "Delivery check, " + company + ", " + cells[ColServer] + ": " + cells[ColDelivery] + "; SPF "
           + db::visibleText(r.spf) + "; DMARC " + db::visibleText(r.dmarc) + "; DKIM " + db::visibleText(r.dkim);
}

std::string logLine(const ResultRow& r)
{
    const std::vector<std::string> cells = reportCells(r);
    std::string company = r.entity ? "company " + cells[0] : std::string("the editors' settings");
    if (!cells[1].empty())
        company += " (" + cells[1] + ")";
    std::string line = "Mail server check, " + company + ", " + cells[ColServer] + ": " + cells[ColOutcome];
    if (!cells[ColTls].empty())
        line += "; " + cells[ColTls] + (cells[ColCipher].empty() ? "" : " " + cells[ColCipher]);
    // The time is written even for a row not done.
    return line + "; " + secondsText(r.seconds);
}

std::string dialogueText(const ResultRow& r, const std::vector<const Transcript*>& parts, std::string_view username,
                         std::string_view password)
{
    const std::vector<std::string> cells = reportCells(r);
    std::string out = r.entity ? "Company " + cells[ColEntity] : std::string("The editors' settings");
    if (!cells[ColDescription].empty())
        out += " (" + cells[ColDescription] + ")";
    out += ", " + cells[ColServer] + "\n";
    out += "Outcome: " + cells[ColOutcome] + "\n";
    if (r.done)
        out += "State: " + cells[ColState] + "\n";
    out += "TLS: "
           + (cells[ColTls].empty() ? std::string("none")
                                    : cells[ColTls] + (cells[ColCipher].empty() ? "" : ", " + cells[ColCipher]))
           + "\n";
    if (!cells[ColCertificate].empty())
        out += "Certificate: " + cells[ColCertificate] + "\n";
    if (r.deliveryChecked) {
        out += "Delivery: " + cells[ColDelivery] + "\n";
        out += "SPF: " + db::visibleText(r.spf) + "; DMARC: " + db::visibleText(r.dmarc) + "; DKIM: "
               + db::visibleText(r.dkim) + "\n";
        for (const std::string& line : r.dns)
            out += "D: " + db::visibleText(line) + "\n";
    }
    out += "\n";
    // Null parts are skipped.
    std::vector<const Transcript*> said;
    for (const Transcript* t : parts)
        if (t)
            said.push_back(t);
    if (said.empty()) {
        // Without any transcript, a finished row was never tried and an unfinished one is still
        // running.
        out += r.done ? "No conversation: the settings were not tried.\n" : "Not finished yet.\n";
        return out;
    }
    bool spoken = false;
    for (const Transcript* t : said) {
        // Says how many of the earliest lines the transcript dropped.
        if (t->droppedLines > 0)
            out += "(" + std::to_string(t->droppedLines) + " earlier lines not kept)\n";
        for (const auto& line : t->dialogue) {
            spoken = true;
            out += line.fromServer ? "S: " : "C: ";
            // The password is masked before visibleText, so the match runs on the raw text as it
            // was sent.
            out += db::visibleText(withoutPassword(line.text, username, password));
            // A length greater than the kept text means the line was cut to
            // Transcript::kLineBytes.
            if (line.length > line.text.size())
                out += " ... (cut: more than " + std::to_string(Transcript::kLineBytes) + " characters)";
            out += "\n";
        }
    }
    // Transcripts exist but hold no line at all.
    if (!spoken)
        out += "Nothing was said: no connection was made, or the server did not speak.\n";
    return out;
}

}  // namespace mail
