#pragma once
// What one attempt showed, and the words the table and the log use for it.
#include "mail/check_plan.h"
#include "mail/certificate.h"
#include "mail/known_replies.h"
#include "mail/transcript.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// The row's state: OK, Warning (the mail goes, but something needs a look),
// Failed (it does not go, or the check could not tell).
enum class State { Ok, Warning, Failed };
std::string_view stateName(State state);  // "OK", "Warning", "Failed"

struct Outcome {
    State state = State::Failed;
    std::string text;  // "OK" or what failed
    Stage stage = Stage::None;
    std::string reply;  // the server's reply it names (its last line), if any
    std::string cause;  // the known reply's cause and what to do, if known
    bool temporary = false;  // a 4xx reply, a time-out or throttling: a later try may pass
    bool ok() const { return state != State::Failed; }
};
Outcome passed(std::string text = "OK");
Outcome failed(std::string text, Stage stage = Stage::None);
// "<what>: <reply>", or "<what>: <cause> (<reply>)" for a known reply; 4xx
// replies are temporary.
Outcome refusal(const std::string& what, const std::string& reply, Stage stage);

// "10 s", "2.5 s": a bound as outcomes name it.
std::string boundText(std::chrono::milliseconds bound);

// The stage of a client's command word (EHLO: ehlo, MAIL: mail, ...).
Stage stageOf(std::string_view command);

// What probes found after a failed handshake.
struct Probed {
    std::optional<std::vector<int>> offered;  // the TLS versions the server took
    std::optional<Certificate> certificate;   // its certificate, not verified
};

// The outcome of an attempt's connect phase (greeting, EHLO, TLS, AUTH) from
// its transcript. `now`: seconds since 1970, for a certificate's age.
Outcome classify(const Attempt& attempt, const Transcript& transcript, const Probed& probed = {},
                 std::int64_t now = 0);

// Whether a failed attempt's handshake was refused, so that probes per TLS
// version can tell what the server offers.
bool tlsRefused(const Attempt& attempt, const Transcript& transcript);
// Whether it failed on the server's certificate, so that a probe without
// verification can tell what the certificate says.
bool certificateRefused(const Attempt& attempt, const Transcript& transcript);

// The warning of settings whose password would travel unencrypted: the
// attempt withheld it.
Outcome cleartextOutcome(const Transcript& transcript);

// A company's outcome: its plan's problem, note and obsolete SSL type around
// what its group's attempt showed.
Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt);

// An outcome that passed, with warnings after it ("OK; the certificate
// expires ..."): Warning when there are any.
Outcome withWarnings(Outcome outcome, const std::vector<std::string>& warnings);

// The text with every occurrence of the password (and of its AUTH forms)
// replaced by "*****".
std::string withoutPassword(std::string text, std::string_view username, std::string_view password);

}  // namespace mail
