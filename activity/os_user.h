#pragma once
// Who is logged on to this computer, for the history's records.
#include <string>

namespace activity {

// The operating system's name of the user this program runs as; "unknown"
// when none can be found.
std::string operatingSystemUser();

}  // namespace activity
