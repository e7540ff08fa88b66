// The history file, which anything on the computer may have changed: its
// reader neither crashes nor loses what it reads, and a record it reads
// writes back as the same line.
#include "editing/history_file.h"
#include "fuzz_input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // One line: a record that is read is written back as it reads.
    if (const auto record = editing::parseRecordLine(bytes)) {
        const std::string line = editing::recordLine(*record);
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        const auto again = editing::parseRecordLine(line);
        FUZZ_CHECK(again);
        FUZZ_CHECK(editing::recordLine(*again) == line);
    }

    // The whole file after this database's heading: records, problems, or
    // one message for a file that is not this database's history.
    static QTemporaryDir dir;
    const editing::HistoryFiles files(dir.path().toStdString());
    const std::string path = files.path("db.example", 5432, "tq4_marrowdene");
    QFile file(QString::fromStdString(path));
    QDir().mkpath(QFileInfo(file).absolutePath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!bytes.empty() && bytes.front() != '{')
        file.write("{\"format\":\"smtp-settings-history\",\"version\":1,\"host\":\"db.example\",\"port\":5432,"
                   "\"database\":\"tq4_marrowdene\"}\n");
    file.write(bytes.data(), qint64(bytes.size()));
    file.close();
    try {
        const auto read = files.read("db.example", 5432, "tq4_marrowdene");
        for (const auto& r : read.records)
            (void)editing::recordLine(r);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
