// POSIX only: the controlling terminal through /dev/tty and termios.
#include "terminal.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace cli {

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> readLineFromTerminal(const std::string& prompt, bool hidden)
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return std::nullopt;
    const int fd = fileno(tty);
    termios saved{};
    const bool canHide = hidden && tcgetattr(fd, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt.c_str(), tty);
    std::fflush(tty);
    std::string line;
    for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';)
        line += char(c);
    if (canHide)
        tcsetattr(fd, TCSAFLUSH, &saved);
    else if (hidden)
        std::fputc('\n', tty);
    std::fclose(tty);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace cli
