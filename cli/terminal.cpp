// The terminal's questions, on either system's way of reading a line.
#include "terminal.h"

namespace cli {

std::optional<std::string> readPasswordFromTerminal(const std::string& prompt)
{
    return readLineFromTerminal(prompt, true);
}

std::optional<bool> confirmOnTerminal(const std::string& question)
{
    const auto answer = readLineFromTerminal(question + " [y/N] ", false);
    if (!answer)
        return std::nullopt;
    return yesAnswer(*answer);
}

}  // namespace cli
