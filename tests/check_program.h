#pragma once
// smtp-settings-check in a process of its own, as a scheduler starts it.
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace testing_support {

struct Ran {
    int status = -1;  // -1: it crashed or never ended
    std::string out, err;
};

// Runs `program` without a display and without libpq's variables but the
// test cluster's PGPASSWORD; `env` sets more, an empty value removes one.
// Its output as read back from text mode ("\r\n" as "\n" on Windows).
Ran runCheckProgram(const QString& program, const QStringList& args, const std::map<QString, QString>& env = {});

}  // namespace testing_support
