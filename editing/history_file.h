#pragma once
// The history's files: one per database (host, port and name) in the user's
// data folder, readable by their owner alone, one record per line (JSON).
// A file that is damaged or from a newer version is named and never written.
#include "editing/history.h"

#include <string>
#include <vector>

namespace editing {

// The folder the history goes to by default: the user's data folder.
std::string defaultHistoryFolder();

class HistoryFiles : public HistoryStore {
public:
    explicit HistoryFiles(std::string folder) : folder_(std::move(folder)) {}

    // The file of one database's history.
    std::string path(const std::string& host, int port, const std::string& database) const;

    void append(const HistoryRecord& record) override;

    struct Read {
        std::vector<HistoryRecord> records;  // newest first
        std::vector<std::string> problems;   // what could not be read, by line
    };
    // The history of one database; none yet is an empty one. A file that is
    // not a history, or one of a newer version, throws with its name.
    Read read(const std::string& host, int port, const std::string& database) const;

private:
    std::string folder_;
};

// A record as one line of the file, and back (nothing for a line that is none).
std::string recordLine(const HistoryRecord& record);
std::optional<HistoryRecord> parseRecordLine(const std::string& line);

}  // namespace editing
