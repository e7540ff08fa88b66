/*
 * Gives the tests shared access to the test cluster: its directory and port, read once from the
 * file SMTPTEST_ENVFILE names, connection settings for it, one-off statements and single-value
 * queries over a new admin connection each time, databases rebuilt from the sample schema and seed
 * files, and the ending of the tool's sessions. configure reads testServer, and every admin helper
 * goes through configure, so whichever of them runs first reads the file. fromTextMode stands
 * apart and undoes the CRLF that Windows text-mode output adds.
 */
#include "test_server.h"

#include "db/dataset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

const TestServer& testServer()
{
    // The lambda runs on the first call only, and every later call returns the same object. >>
    // takes the directory as the first whitespace-separated word and the port as the integer after
    // it.
    static const TestServer server = [] {
        TestServer s;
        std::ifstream in(SMTPTEST_ENVFILE);
        if (!(in >> s.dir >> s.port)) {
            std::cerr << "No test cluster: run the tests through ctest (its fixture starts one).\n";
            // Aborting stops the whole run at once instead of failing each test with a connection
            // error.
            std::abort();
        }
        return s;
    }();
    return server;
}

std::string readFile(const std::string& path)
{
    // The name is UTF-8; a narrow name would be read in the ANSI code page on Windows.
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void configure(db::Connection& c, const std::string& database)
{
    c.hostName = "127.0.0.1";
    c.port = testServer().port;
    c.database = database;
    c.user = "postgres";
    c.password = "pinecrest";
}

void adminExec(const std::string& database, const std::string& sql)
{
    db::Connection c("admin");
    configure(c, database);
    c.connect();
    c.exec(sql);
}

// Opens a dataset on a fresh connection and returns the first column of the first row as text, or
// "<no row>" for an empty result. Callers that coalesce NULL to "<null>" can therefore tell the
// two cases apart.
std::string adminQueryOne(const std::string& database, const std::string& sql)
{
    db::Connection c("admin");
    configure(c, database);
    db::Dataset d("check");
    c.bind(d);
    d.sql = sql;
    d.open();
    return d.recordCount() ? d.text(0, 0) : std::string("<no row>");
}

void cutLink(const std::string& database)
{
    // In the aggregate, the call is made for the rows the filter keeps only.
    const std::string ended = adminQueryOne(
        database, "select coalesce(sum(pg_terminate_backend(pid, 10000)::int), 0) from pg_stat_activity "
                  "where application_name = 'SMTP Settings' and datname = '" + database
                      + "' and pid <> pg_backend_pid()");
    // A test that meant to cut the link but found no session of the tool fails here instead of
    // passing without a cut.
    EXPECT_NE(ended, "0") << "the tool had no session on " << database << " to end";
}

std::string makeDatabase(const std::string& name, bool withSeed, const std::string& encoding)
{
    // "with (force)" ends any sessions still on the old database so the drop is not refused.
    // template0 lets the new database take an encoding and locale other than the template's. The
    // schema goes in before the seed, whose rows need its tables.
    adminExec("postgres", "drop database if exists " + name + " with (force)");
    adminExec("postgres", "create database " + name + " template template0 " + encoding);
    adminExec(name, readFile(SMTPTEST_SAMPLE_DIR "/schema.sql"));
    if (withSeed)
        adminExec(name, readFile(SMTPTEST_SAMPLE_DIR "/seed.sql"));
    return name;
}

std::string fromTextMode(std::string written)
{
#ifdef _WIN32
    // Each "\r\n" loses its "\r", and the search resumes at the kept "\n", so "a\r\nb\r\n" becomes
    // "a\nb\n".
    for (std::size_t at = 0; (at = written.find("\r\n", at)) != std::string::npos;)
        written.erase(at, 1);
#endif
    return written;
}

}  // namespace testing_support
