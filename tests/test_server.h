#pragma once
// The test run's PostgreSQL cluster, started by the CTest fixture.
#include "db/connection.h"

#include <string>

namespace testing_support {

struct TestServer {
    std::string dir;
    int port = 0;
    std::string socketDir() const { return dir + "/sock"; }
};

// Reads the fixture's file; fails the test run loudly when it is missing.
const TestServer& testServer();

// A fresh database holding the demo schema and, when asked, the demo rows,
// created with `encoding` (and its locale). Returns its name. Dropped and made
// again on every call with that name.
std::string makeDatabase(const std::string& name, bool withSeed, const std::string& encoding = "encoding 'UTF8'");

// A connection of our own, for setting up and checking a database.
void adminExec(const std::string& database, const std::string& sql);
std::string adminQueryOne(const std::string& database, const std::string& sql);
// Ends every session of the tool on `database`, as a server restart would,
// and returns once they are gone; fails the test when there was none. The
// tool does not notice until it sends.
void cutLink(const std::string& database);
// Configures a connection for the test server with the right password.
void configure(db::Connection& c, const std::string& database);

std::string readFile(const std::string& path);
// What a program wrote to a pipe, with the "\r\n" a Windows program's
// text-mode output makes of "\n" back to "\n".
std::string fromTextMode(std::string written);

}  // namespace testing_support
