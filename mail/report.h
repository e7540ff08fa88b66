#pragma once
// The check's table as rows, cells and log lines, and a row's conversation as text.
#include "mail/outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct ResultRow {
    std::optional<std::int32_t> entity;
    std::string description, server;  // server: "host:port"
    bool done = false;
    State state = State::Failed;
    std::string outcome;              // "OK" or what failed; empty while pending
    std::string tls, cipher;
    double seconds = 0;
    Stage stage = Stage::None;        // the step that failed or is warned of
    std::string reply, cause;         // the server's reply it names; the known cause
    bool temporary = false;           // a later try may pass (4xx, time-out, throttling)
    Certificate certificate;          // the server's, when TLS got that far
    std::int64_t checkedAt = 0;       // seconds since 1970: the certificate's days left count from here
    // Whether the mail passes SPF and DMARC at the receiver (mail/delivery).
    bool deliveryChecked = false;
    State deliveryState = State::Failed;
    bool deliveryTemporary = false;   // could not be checked for a DNS time-out or failure
    std::string deliveryCause, spf, dmarc, dkim;  // DNS text inside: untrusted
    std::vector<std::string> dns;     // the conversation's DNS part

    // The mail goes: OK or Warning.
    bool ok() const { return done && state != State::Failed; }
    std::optional<int> certificateDaysLeft() const;
};

// The table's columns, in order.
enum Column { ColEntity, ColDescription, ColServer, ColState, ColOutcome, ColTls, ColCipher, ColCertificate, ColTime, ColDelivery };
// Column headings, in the table's order.
const std::vector<std::string>& reportColumns();
// A row's cells in that order, as shown: what a server or a stored value
// says is made visible text (db::visibleText), never passed on raw.
std::vector<std::string> reportCells(const ResultRow& row);
// Failed rows first, then warned ones, then the rest, each in the order given.
std::vector<std::size_t> failedFirst(const std::vector<ResultRow>& rows);
// "OK", "Failed: <cause>": the delivery verdict; empty when not checked.
std::string deliveryText(const ResultRow& row);
// The company's state with its delivery verdict counted, as the exit status
// counts it: the worse of the two (a relay that takes mail the receiver
// refuses fails); Failed while unchecked.
State overallState(const ResultRow& row);
// Its outcome to match: the server's, with the delivery verdict after it
// where that is the worse.
std::string overallOutcome(const ResultRow& row);
// The Log tab's line for one company's outcome.
std::string logLine(const ResultRow& row);
std::string secondsText(double seconds);
// The Log tab's line for one company's delivery verdict.
std::string deliveryLogLine(const ResultRow& row);

// "CN = mail.example; issuer CN = ...; expires 2027-03-01 (78 days left)";
// empty without a certificate.
std::string certificateText(const ResultRow& row);

// The dialogue view of a row: the company, the outcome, its state, TLS
// version and cipher, the certificate, then the conversation in order (the
// login, the company's own commands, QUIT), "S: " before a server's line and
// "C: " before the client's command word; a line cut at the bound says so.
// All of it visible text, the password (and its AUTH forms) replaced by
// "*****". No transcripts: the settings were not tried (or not yet).
std::string dialogueText(const ResultRow& row, const std::vector<const Transcript*>& parts,
                         std::string_view username, std::string_view password);

}  // namespace mail
