#pragma once
// The command line's terminal: is there one, a password typed unseen, and a
// question answered yes or no.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace cli {

bool stderrIsTerminal();
// A line typed on the terminal (not standard input) after `prompt`, echo off
// when `hidden` (nothing when echo cannot be turned off); nothing when the
// process has no terminal, or its console cannot be read.
std::optional<std::string> readLineFromTerminal(const std::string& prompt, bool hidden);
// Asks on the terminal (not standard input) with echo off; nothing when the
// process has no terminal.
std::optional<std::string> readPasswordFromTerminal(const std::string& prompt);
// Asks "<question> [y/N] " on the terminal: true for "y" or "yes" (any
// letter case), false for anything else; nothing without a terminal.
std::optional<bool> confirmOnTerminal(const std::string& question);

inline bool yesAnswer(std::string answer)
{
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r\n") + 1);
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}

}  // namespace cli
