#pragma once
// What tests run on the host beside the test cluster: natively themselves,
// under wine through the native helper (tests/native_helper.py, CTest's
// fixture native), since a Windows program there cannot start bash or psql.
#include <string>

namespace testing_support {

// The native helper's port on 127.0.0.1, from its fixture's env file.
int nativeHelperPort();

// Stops the test cluster and starts it again on its port: every session's
// link is dead afterwards, as after a server's restart.
void restartTestCluster();

struct PsqlRun {
    int status = -1;
    std::string output;  // standard output and error
};
// Runs `script` with the host's psql on the test cluster's `database`, as a
// client in `encoding` (PGCLIENTENCODING), stopping at the first error.
PsqlRun runPsqlScript(const std::string& database, const std::string& encoding, const std::string& script);

}  // namespace testing_support
