#include "shared_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QString>

namespace db {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// QLibrary says "Cannot load library NAME: (REASON)" (no parentheses on
// Windows); the reason alone is the loader's.
std::string loaderReason(const QString& name, const QString& error)
{
    const QString prefix = QStringLiteral("Cannot load library %1: ").arg(QDir::toNativeSeparators(name));
    if (!error.startsWith(prefix))
        return error.toStdString();
    QString reason = error.mid(prefix.size());
    if (reason.startsWith(u'(') && reason.endsWith(u')'))
        reason = reason.mid(1, reason.size() - 2);
    return reason.toStdString();
}

#ifndef Q_OS_WIN
// The loader's words for "no such file" (they follow the locale), learnt from
// a name that cannot exist.
const std::string& missingFileReason()
{
    static const std::string reason = [] {
        const QString probe = QStringLiteral("libsmtp-no-such-library.so.0");
        QLibrary library(probe);
        if (library.load()) {
            library.unload();
            return std::string();
        }
        const std::string text = loaderReason(probe, library.errorString());
        const std::string lead = probe.toStdString() + ": ";
        return text.rfind(lead, 0) == 0 ? text.substr(lead.size()) : std::string();
    }();
    return reason;
}
#endif

// A bare name is searched where the loader looks; a name with a folder is
// the file itself.
bool isMissing(const std::string& name, const std::string& reason)
{
    const QString file = qs(name);
    if (file.contains(u'/') || file.contains(QDir::separator()))
        return !QFileInfo::exists(file);
#ifdef Q_OS_WIN
    // Windows gives one text for a missing library and a missing dependency:
    // look in the program's folder, the system folder and PATH as it does.
    Q_UNUSED(reason);
    QStringList folders{QCoreApplication::applicationDirPath(), qEnvironmentVariable("SystemRoot") + "/System32",
                        QDir::currentPath()};
    folders += qEnvironmentVariable("PATH").split(u';', Qt::SkipEmptyParts);
    for (const QString& folder : folders)
        if (QFileInfo::exists(QDir(folder).filePath(file)))
            return false;
    return true;
#else
    return !missingFileReason().empty() && reason == name + ": " + missingFileReason();
#endif
}

}  // namespace

void* openLibrary(const std::string& name, LibraryLoadFailure& failure)
{
    auto library = new QLibrary(qs(name));
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (library->load())
        return library;
    failure.reason = loaderReason(qs(name), library->errorString());
    failure.missing = isMissing(name, failure.reason);
    delete library;
    return nullptr;
}

LibraryFunction librarySymbol(void* library, const char* symbol)
{
    return reinterpret_cast<LibraryFunction>(static_cast<QLibrary*>(library)->resolve(symbol));
}

void closeLibrary(void* library)
{
    auto l = static_cast<QLibrary*>(library);
    l->unload();
    delete l;
}

}  // namespace db
