// POSIX only: the controlling terminal through /dev/tty and termios.
#include "terminal.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace cli {

// Only a terminal on stderr gets the progress line rewritten in place.
bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> readLineFromTerminal(const std::string& prompt, bool hidden)
{
    // The terminal itself, not standard input, so piped input never answers; without a controlling
    // terminal this fails and nothing is returned.
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return std::nullopt;
    const int fd = fileno(tty);
    termios saved{};
    if (hidden) {
        // A password is never asked where what is typed would show.
        termios quiet{};
        if (tcgetattr(fd, &saved) != 0) {
            std::fclose(tty);
            return std::nullopt;
        }
        quiet = saved;
        // Echo off, but ECHONL keeps the Enter echoed, so the cursor still moves to the next line
        // after a hidden password.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also drops anything typed before the prompt, so it cannot become the answer.
        if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            std::fclose(tty);
            return std::nullopt;
        }
    }
    std::fputs(prompt.c_str(), tty);
    std::fflush(tty);
    std::string line;
    // Reads up to the newline or end of input; end of input before any character gives an empty
    // line, not nothing.
    for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';)
        line += char(c);
    if (hidden)
        tcsetattr(fd, TCSAFLUSH, &saved);
    std::fclose(tty);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace cli
