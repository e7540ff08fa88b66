#pragma once
// Mail addresses as a company's settings hold them, and the values that must
// never reach the wire: whatever goes into an SMTP command or a header is
// checked here first.
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// Why a value cannot go into a command or a header: "a line break (CR at
// character 12)", "a NUL character (at character 3)", "a control character
// (U+0007 at character 5)"; empty when it can. Characters count from 1, in
// UTF-8 characters.
std::string controlCharacterIn(std::string_view value);

// The address of "Name <address>", or the value itself, trimmed.
std::string addressPart(std::string_view value);

// Whether `address` is one address as SMTP takes it: local@domain, no blank,
// no angle bracket, nothing a command could be split at.
bool isAddress(std::string_view address);

// The entries of a list separated by commas or semicolons (outside quotes and
// angle brackets), each trimmed; none for a blank value.
std::vector<std::string> addressList(std::string_view value);

// Whether a value of Reply-To or BCC holds only addresses (of either form).
bool isAddressList(std::string_view value);

bool isAscii(std::string_view text);

}  // namespace mail
