// libFuzzer target: the nightly check's state file, whatever a disk or
// another program left in it. A state it takes must come back whole from
// its own text; a range for --nagios must parse or be refused, never crash.
#include "mail/nagios_output.h"
#include "mail/run_state.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const mail::StateFile read = mail::parseRunState("fuzz.json", bytes);
    if (read.state) {
        const std::string text = mail::runStateText(*read.state);
        const mail::StateFile again = mail::parseRunState("fuzz.json", text);
        if (!again.state || mail::runStateText(*again.state) != text)
            std::abort();
    } else if (read.error.empty() && bytes.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        std::abort();  // neither a state nor an error
    }
    if (size < 64)
        if (const auto range = mail::parseRange(std::string(bytes)))
            (void)range->alerts(double(size));
    return 0;
}
