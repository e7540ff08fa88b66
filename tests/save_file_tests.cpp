// The file writer every saved file goes through, and the log file on it.
#include "test_server.h"
#include "activity/file_name.h"
#include "activity/log_file.h"
#include "activity/save_file.h"
#ifdef _WIN32
#include "activity/owner_only_win32.h"
#include "editing/history_file.h"

#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

// Members initialise in declaration order, so `path` is read from `dir` only after the directory
// exists; the directory and whatever a test leaves in it are removed when the folder goes out of
// scope. `names()` lists every entry directly in it, letting each test assert that nothing besides
// the expected file remains.
struct TempFolder {
    QTemporaryDir dir;
    std::string path = dir.path().toStdString();
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) {
            // The filename's u8string bytes are copied one char at a time into a std::string, so
            // names such as "undo Zürich.sql" compare equal to the UTF-8 literals used in the
            // tests.
            const std::u8string name = e.path().filename().u8string();   // not the ANSI code page's
            out.emplace_back(name.begin(), name.end());
        }
        // Sorted, so comparisons do not depend on the order in which the directory is iterated.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Returns the runtime_error's message, or "<no error>" when the save succeeds, so a test can
// compare the outcome with a single EXPECT; exceptions of other types pass through to the test.
std::string errorOf(const std::string& path, const std::string& content = "entry")
{
    try {
        activity::saveFile(path, content);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// The old file is 5000 bytes, longer than the new content, so a writer that overwrote only the
// start of the file would leave a tail of 'x' and fail the exact comparison.
TEST(SaveLog, WritesTheEntriesExactlyAndReplacesTheFileWhole)
{
    TempFolder folder;
    const std::string file = folder.path + "/smtp.log";
    {
        std::ofstream old(file);
        old << std::string(5000, 'x');
    }
    activity::saveLog(file, {"2024-03-05 09:07:05.042 -- db : update x set a = 'p;q'\r\n where b = 1", "",
                        "2024-03-05 09:07:06.000 -- Zürich\t\\"});
    // Each entry is followed by one "\n", and the entry's own content is written exactly as given:
    // the empty entry becomes an empty line, and "\r\n", tab and backslash are unchanged.
    EXPECT_EQ(testing_support::readFile(file), "2024-03-05 09:07:05.042 -- db : update x set a = 'p;q'\r\n where b = 1\n"
                              "\n"
                              "2024-03-05 09:07:06.000 -- Zürich\t\\\n");
    // An empty list leaves an empty file rather than no file, and names() shows that no temporary
    // file remains next to it.
    activity::saveLog(file, {});
    EXPECT_EQ(testing_support::readFile(file), "");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"smtp.log"});
}

// The two targets cover a parent folder that does not exist and a path that is an existing
// directory.
TEST(SaveLog, FailsNamingTheFileAndLeavesNothingBehind)
{
    TempFolder folder;
    fs::create_directory(folder.path + "/taken");
    const std::string targets[] = {folder.path + "/missing/smtp.log", folder.path + "/taken"};
    for (const auto& target : targets) {
        try {
            activity::saveLog(target, {"entry"});
            ADD_FAILURE() << "no error for " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
        }
        // Checked after each target: the folder still holds only "taken", and the check below
        // shows that nothing was written inside "taken" either.
        EXPECT_EQ(folder.names(), std::vector<std::string>{"taken"}) << target;
    }
    EXPECT_TRUE(fs::is_empty(folder.path + "/taken"));
}

TEST(SaveFile, OnlyTheOwnerMayReadOrWriteWhatItWrites)
{
    // A new file, and one that others could read before: passwords are in both.
    TempFolder folder;
    const std::string fresh = folder.path + "/undo Zürich.sql", opened = folder.path + "/smtp.log";
    // Created with group and others read access, so saving must also narrow the mode of a file
    // that already exists, not only set it on a new one.
    std::ofstream(opened) << "old";
    fs::permissions(opened, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                | fs::perms::others_read);
    for (const auto& file : {fresh, opened}) {
        activity::saveFile(file, "select lysglb.update_toggles(1, 'SMTP_PASSWORD', 's3cret');\n");
        const auto perms = fs::status(file).permissions();
#ifdef _WIN32
        EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none) << file;
#else
        // On POSIX the result is exactly owner read and write for both files; on Windows only
        // owner_write is checked here, because ACLs are tested separately below.
        EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write) << file;
#endif
        EXPECT_EQ(testing_support::readFile(file), "select lysglb.update_toggles(1, 'SMTP_PASSWORD', 's3cret');\n");
    }
    // Names are UTF-8 like every other text.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"smtp.log", "undo Zürich.sql"}));
}

#ifndef _WIN32
TEST(SaveFile, AWriteThatFailsHalfwayLeavesTheOldFileAsItWas)
{
    TempFolder folder;
    const std::string file = folder.path + "/undo.sql";
    std::ofstream(file) << "old";
    // Files may grow to 4 KB only: the write fails past it (EFBIG, no signal).
    std::signal(SIGXFSZ, SIG_IGN);
    // The original limit is kept so it can be restored right after the failing save, before any
    // EXPECT, so the tests that follow are not limited to 4 KB.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 bytes is well past the 4096-byte limit, so the write fails partway through instead of
    // at open.
    const std::string message = errorOf(file, std::string(100000, 'x'));
    setrlimit(RLIMIT_FSIZE, &before);
    // rfind(lead, 0) == 0 is a starts-with test: the message begins with the quoted name, and a
    // reason follows it.
    EXPECT_EQ(message.rfind("Cannot write \"" + file + "\": ", 0), 0u) << message;
    EXPECT_EQ(testing_support::readFile(file), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"undo.sql"}) << "no part of it is left behind";
}
#endif

// An empty name gets its own message with no quoted name; the two paths that fail below must give
// the lead plus a non-empty reason (size greater than the lead's).
TEST(SaveFile, TellsWhyItCannotWrite)
{
    TempFolder folder;
    fs::create_directory(folder.path + "/taken");
    const std::string missing = folder.path + "/missing/undo.sql", taken = folder.path + "/taken";
    EXPECT_EQ(errorOf(""), "Cannot write a file without a name");
    for (const auto& target : {missing, taken}) {
        const std::string message = errorOf(target);
        const std::string lead = "Cannot write \"" + target + "\": ";
        EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
        EXPECT_GT(message.size(), lead.size()) << message;
    }
    // A name with a terminal's escape sequence in it, as a script may pass one.
    const std::string hostile = folder.path + "/missing\x1b]0;owned\x07/undo.sql";
    const std::string message = errorOf(hostile);
    // The ESC and BEL bytes in the name appear in the message as the four-character escapes \x1b
    // and \x07, so printing the message does not send them to a terminal; the rest of the path is
    // kept as it is.
    EXPECT_EQ(message.rfind("Cannot write \"" + folder.path + "/missing\\x1b]0;owned\\x07/undo.sql\": ", 0), 0u)
        << message;
}

// A name as Windows' extended-length form gives it ("\\?\C:\..."), as an
// administrator copies it from a script or another tool.
TEST(FileName, TheExtendedLengthPrefixGoesFromDriveAndUncPathsOnly)
{
    // Only "\\?\" followed by a drive letter, colon and backslash, or by "UNC\" (in any case) and
    // a server name, loses the prefix, and the UNC form becomes "\\server\...". The bare "\\?\C:",
    // an empty server name, volume names, the "\\.\" form, a prefix in the middle and the empty
    // string come back unchanged.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {R"(\\?\C:\Monitoring\state.json)", R"(C:\Monitoring\state.json)"},
        {R"(\\?\d:\x)", R"(d:\x)"},
        {R"(\\?\UNC\fileserver\admin$\smtp.prom)", R"(\\fileserver\admin$\smtp.prom)"},
        {R"(\\?\unc\fileserver\share\a.csv)", R"(\\fileserver\share\a.csv)"},
        // Not a drive or a server: left to whoever opens it.
        {R"(\\?\Volume{0b5c1d5e-0000-0000-0000-100000000000}\x)", R"(\\?\Volume{0b5c1d5e-0000-0000-0000-100000000000}\x)"},
        {R"(\\?\UNC\\share)", R"(\\?\UNC\\share)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {R"(\\.\C:\x)", R"(\\.\C:\x)"},
        {R"(\\server\share\x)", R"(\\server\share\x)"},
        {"C:/Überwachung Ωμέγα/state.json", "C:/Überwachung Ωμέγα/state.json"},
        {R"(/tmp/\\?\C:\x)", R"(/tmp/\\?\C:\x)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activity::withoutExtendedPrefix(c.path), c.name) << c.path;
}

#ifdef _WIN32
TEST(SaveFile, WritesANameInTheExtendedLengthForm)
{
    TempFolder folder;
    // Built from the native-separator path with the "\\?\" prefix added in front, then read back
    // by its ordinary name to show that both names lead to the same file.
    const std::string name = "\\\\?\\" + QDir::toNativeSeparators(folder.dir.path()).toStdString() + "\\Überwachung.json";
    activity::saveFile(name, "{}\n");
    EXPECT_EQ(testing_support::readFile(folder.path + "/Überwachung.json"), "{}\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Überwachung.json"}) << "no temporary file left behind";
}
#endif

#ifdef _WIN32
// Mode bits say nothing on Windows: what may hold passwords gets an ACL of
// its owner alone, inheriting nothing from the folder above.
TEST(OwnerOnlyAcl, SavedFilesAndTheHistoryLetTheirOwnerAloneIn)
{
    // wine 8 keeps no ACL of a file (it answers with one of its own making).
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "under wine, which keeps no file ACLs: runs on Windows";
    TempFolder folder;
    const std::string saved = folder.path + "/undo Zürich.sql";
    activity::saveFile(saved, "secret");
    EXPECT_TRUE(activity::isOwnerOnly(saved));
    // The history is written by HistoryFiles rather than saveFile: appending one record creates
    // the file that path() derives from the record's host, port and database.
    editing::HistoryFiles history(folder.path + "/history");
    editing::HistoryRecord record;
    record.when = "2026-12-13T10:15:30.123+01:00";
    record.database = "acl_db";
    record.host = "127.0.0.1";
    record.port = 5432;
    history.append(record);
    const std::string file = history.path(record.host, record.port, record.database);
    EXPECT_TRUE(activity::isOwnerOnly(file)) << file;
    EXPECT_TRUE(activity::isOwnerOnly(folder.path + "/history")) << "the folder, for the files it gets later";
}
#endif
