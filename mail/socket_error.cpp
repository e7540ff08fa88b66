/*
 * Maps four Winsock connect-failure codes onto their errno equivalents on Windows; other codes,
 * and every code elsewhere, pass through.
 */
#include "socket_error.h"

#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace mail {

long asErrno(long osCode)
{
#ifdef _WIN32
    switch (osCode) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    default: break;
    }
#endif
    return osCode;
}

}  // namespace mail
