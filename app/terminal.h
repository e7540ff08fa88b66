#pragma once
// The command line's terminal: is there one, and a password typed unseen.
#include <optional>
#include <string>

namespace app {

bool stderrIsTerminal();
// Asks on the terminal (not standard input) with echo off; nothing when the
// process has no terminal.
std::optional<std::string> readPasswordFromTerminal(const std::string& prompt);

}  // namespace app
