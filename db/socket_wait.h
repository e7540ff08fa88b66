#pragma once

namespace db {

enum class SocketWait { Ready, TimedOut, Failed, Closed };

// Waits at most `ms` for `socket` (as PQsocket gives it) to have input, or
// room for output when `forOutput`. An interrupted wait counts as timed out.
SocketWait waitOnSocket(int socket, bool forOutput, int ms);

}  // namespace db
