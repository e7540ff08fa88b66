// smtp-settings-check: the mail-server check of every company, from a command
// line, for schedulers. No display: Qt Core's event loop drives the transfers.
#include "cli/terminal.h"
#include "mail/check_command.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(mail::kCommandName);
    QCoreApplication::setApplicationVersion(SMTPSETTINGS_VERSION);
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i)
        args.push_back(all[i].toStdString());

    const bool terminal = cli::stderrIsTerminal();
    mail::CommandIo io;
    io.version = SMTPSETTINGS_VERSION;
    io.out = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    io.err = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    // One line, rewritten in place; cleared before anything else is written.
    io.progress = [terminal, shown = std::size_t(0)](const std::string& text) mutable {
        if (!terminal)
            return;
        std::string line = "\r" + text;
        if (text.size() < shown)
            line += std::string(shown - text.size(), ' ') + "\r" + text;
        shown = text.size();
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    io.readPassword = cli::readPasswordFromTerminal;
    io.confirm = cli::confirmOnTerminal;
    return mail::runCheckCommand(args, io);
}
