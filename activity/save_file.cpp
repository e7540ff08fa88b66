#include "save_file.h"

#include <QFile>
#include <QSaveFile>

#include <stdexcept>

namespace activity {

void saveFile(const std::string& path, std::string_view content)
{
    if (path.empty())
        throw std::runtime_error("Cannot write a file without a name");
    QSaveFile file(QString::fromStdString(path));
    auto fail = [&] { throw std::runtime_error("Cannot write \"" + path + "\": " + file.errorString().toStdString()); };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // Before the first byte: the temporary file never lets others read.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail();
    if (file.write(content.data(), qint64(content.size())) != qint64(content.size()))
        fail();
    if (!file.commit())
        fail();
}

}  // namespace activity
