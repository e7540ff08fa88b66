#pragma once
// Replies that mail servers give for the failures administrators meet, each
// with its cause and what to do, in plain words. One table; a reply it does
// not know keeps the server's own words alone.
#include <string>
#include <string_view>

namespace mail {

// The step of a dialogue: where a session failed, or what a warning is about.
enum class Stage { None, Connect, Tls, Ehlo, Auth, Mail, Rcpt, Data };

// "connect", "tls", ..., "data"; empty for None.
std::string_view stageName(Stage stage);

// A reply's parts: "535 5.7.139 Authentication unsuccessful" gives 535 and
// "5.7.139"; no code: 0, no enhanced code: empty.
struct ReplyParts {
    int code = 0;
    std::string enhanced;
};
ReplyParts replyParts(std::string_view reply);

// The cause and what to do for a reply at a step ("Microsoft 365 has basic
// authentication turned off ...: turn on ..."); empty for a reply not known.
std::string knownCause(std::string_view reply, Stage stage);

// Whether a reply asks the client to come back later because it sends too
// much or too often (421, 432, 454): a try after a pause may pass.
bool throttled(std::string_view reply);

}  // namespace mail
