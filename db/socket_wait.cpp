/*
 * Waits on one socket with poll (WSAPoll on Windows), always for input and also for output when
 * asked; an error or hang-up event still counts as Ready.
 */
#include "socket_wait.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace db {

SocketWait waitOnSocket(int socket, bool forOutput, int ms)
{
    const short events = short(POLLIN | (forOutput ? POLLOUT : 0));
#ifdef _WIN32
    // On Windows PQsocket hands out the SOCKET as an int.
    WSAPOLLFD p{static_cast<SOCKET>(socket), events, 0};
    const int n = WSAPoll(&p, 1, ms);
    if (n == SOCKET_ERROR)
        return SocketWait::Failed;
#else
    pollfd p{socket, events, 0};
    const int n = poll(&p, 1, ms);
    if (n < 0)
        return errno == EINTR ? SocketWait::TimedOut : SocketWait::Failed;
#endif
    // POLLNVAL also makes the count nonzero, so it is checked before the count decides Ready.
    if (p.revents & POLLNVAL)
        return SocketWait::Closed;
    return n == 0 ? SocketWait::TimedOut : SocketWait::Ready;
}

}  // namespace db
