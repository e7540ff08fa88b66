#include "save_file.h"

#include "activity/file_name.h"
#include "db/text_encoding.h"

#include <QFile>
#include <QSaveFile>

#ifdef _WIN32
#include "activity/owner_only_win32.h"
#endif

#include <stdexcept>

namespace activity {

void saveFile(const std::string& path, std::string_view content)
{
    if (path.empty())
        throw std::runtime_error("Cannot write a file without a name");
    QSaveFile file(qtFileName(path));
    // The name may come from a command line or a script: shown, never obeyed by a terminal.
    const std::string shown = db::visibleText(path);
    auto fail = [&] { throw std::runtime_error("Cannot write \"" + shown + "\": " + file.errorString().toStdString()); };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // Before the first byte: the temporary file never lets others read.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail();
    if (file.write(content.data(), qint64(content.size())) != qint64(content.size()))
        fail();
    if (!file.commit())
        fail();
#ifdef Q_OS_WIN
    // Mode bits say nothing there: an ACL keeps others out.
    if (const std::string why = restrictToOwner(path); !why.empty())
        throw std::runtime_error("Cannot keep \"" + shown + "\" from other users: " + why);
#endif
}

}  // namespace activity
