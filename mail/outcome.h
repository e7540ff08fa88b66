#pragma once
// What one attempt showed, and the words the table and the log use for it.
#include "mail/check_plan.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// What a transfer left behind, gathered from curl's result and debug text.
// Lines the client sent are kept as their command word only: an AUTH line
// and the lines after a 334 carry credentials.
struct Transcript {
    int curlCode = 0;          // CURLcode
    std::string errorText;     // curl's error buffer
    long osErrno = 0;          // the system's reason for a failed connect
    std::vector<std::string> replies;   // the server's lines, as received
    std::vector<std::string> commands;  // the client's command words
    std::string tlsVersion, cipher;     // "TLS 1.3", "TLS_AES_256_GCM_SHA384"
    bool connected = false;    // TCP connection made
    bool stalled = false;      // ended by the reply bound
    bool cancelled = false;
    std::chrono::milliseconds replyBound{10000};
    bool greeted() const { return !replies.empty(); }
    std::string lastCommand() const { return commands.empty() ? std::string() : commands.back(); }
    // The server's last complete reply: its final line ("535 5.7.8 ...").
    std::string lastReply() const;

    // Debug text in: the server's lines and the TLS summary are kept, the
    // client's lines cut to their command word.
    void serverLines(std::string_view text);
    void clientLines(std::string_view text);
    void info(std::string_view text);
};

struct Outcome {
    bool ok = false;
    std::string text;  // "OK" or what failed
};

// The outcome of an attempt from its transcript; `offered` lists the TLS
// versions the server took in probes (for a refused handshake), when known.
Outcome classify(const Attempt& attempt, const Transcript& transcript,
                 const std::optional<std::vector<int>>& offered = std::nullopt);

// Whether a failed attempt's handshake was refused, so that probes per TLS
// version can tell what the server offers.
bool tlsRefused(const Attempt& attempt, const Transcript& transcript);

// A company's outcome: its plan's problem, note and obsolete SSL type around
// what its group's attempt showed.
Outcome companyOutcome(const Plan& plan, const std::optional<Outcome>& attempt);

// The text with every occurrence of the password (and of its AUTH forms)
// replaced by "*****".
std::string withoutPassword(std::string text, std::string_view username, std::string_view password);

}  // namespace mail
