// Opening the client library, over stand-ins built for the platform at hand:
// through QLibrary in the program's build, through the Win32 loader in the
// build without Qt for Windows. No server.
#include "db/errors.h"
#include "db/pq_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string failureOf(const std::vector<std::string>& names)
{
    try {
        db::loadPqLibrary(names);
    } catch (const db::DbError& e) {
        return e.what();
    }
    return "<loaded>";
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A file that has a client library's name and is no library at all.
std::string notALibrary()
{
    const std::filesystem::path dir = std::filesystem::path(SMTPTEST_SCRATCH_DIR) / "notpq";
    std::filesystem::create_directories(dir);
#ifdef _WIN32
    const std::string file = (dir / "libpq.dll").string();
#else
    const std::string file = (dir / "libpq.so.5").string();
#endif
    std::ofstream(file, std::ios::binary) << "This is a text file that only has the name of a client library.\n";
    return file;
}

}  // namespace

TEST(PqLoader, RefusesWhatIsNoUsableClientLibraryAndSaysWhy)
{
    const std::string cannotLoad = "The dynamic library ";
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::string message;
    } cases[] = {
        {"none exists", {"libpq-missing.so.9", "nopq.dll"},
         "None of the dynamic libraries can be found: libpq-missing.so.9, nopq.dll"},
        {"version 13", {"libpq-missing.so.9", PQSTUB_OLD}, "libpq 14 or later is needed (found version 13.11)"},
        {"before 9.1", {PQSTUB_OLDER, PQSTUB_OLD}, "libpq 14 or later is needed (found an older version)"},
        {"no entry point of libpq", {PQSTUB_NONE},
         "The dynamic library " PQSTUB_NONE " is not a PostgreSQL client library (PQconnectdbParams is missing)"},
        {"the first problem is told", {"nopq.dll", PQSTUB_NONE, PQSTUB_OLD},
         "The dynamic library " PQSTUB_NONE " is not a PostgreSQL client library (PQconnectdbParams is missing)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.names), c.message) << c.what;
}

TEST(PqLoader, TellsTheLoadersReasonForAFileThatIsThereButDoesNotLoad)
{
    // Neither is passed over as missing: the message names the file and the
    // loader's own words follow.
    const std::string broken = notALibrary();
    const std::string brokenMessage = failureOf({broken, "libpq-missing.so.9"});
    const std::string depMessage = failureOf({PQSTUB_NEEDSDEP, "libpq-missing.so.9"});
#ifdef _WIN32
    // The system's words follow its language; they never end in a line break.
    for (const auto& [message, file] : {std::pair{brokenMessage, broken}, std::pair{depMessage, std::string(PQSTUB_NEEDSDEP)}}) {
        const std::string lead = "The dynamic library " + file + " cannot be loaded: ";
        EXPECT_TRUE(startsWith(message, lead)) << message;
        EXPECT_GT(message.size(), lead.size() + 3) << message;
        EXPECT_NE(message.back(), '\n') << message;
        EXPECT_EQ(message.find("%1"), std::string::npos) << message;
    }
#else
    EXPECT_EQ(brokenMessage, "The dynamic library " + broken + " cannot be loaded: " + broken + ": invalid ELF header");
    EXPECT_EQ(depMessage, "The dynamic library " PQSTUB_NEEDSDEP " cannot be loaded: " PQSTUB_DEP_NAME
                          ": cannot open shared object file: No such file or directory");
#endif
}

TEST(PqLoader, TakesTheFirstCompleteLibraryAndKeepsItsTable)
{
    // Missing and old ones ahead of it do not stop the search.
    const db::PqApi& api = db::loadPqLibrary({"libpq-missing.so.9", PQSTUB_OLD, PQSTUB_ALL});
    ASSERT_NE(api.libVersion, nullptr);
    EXPECT_EQ(api.libVersion(), 160004);
    EXPECT_TRUE(api.connectdbParams && api.pipelineSync && api.pipelineStatus && api.transactionStatus && api.socket);
    EXPECT_EQ(&db::loadPqLibrary({PQSTUB_ALL}), &api);
}
