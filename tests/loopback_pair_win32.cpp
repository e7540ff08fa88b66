// Windows sockets: the POSIX twin is loopback_pair_posix.cpp.
#include "loopback_pair.h"

#include <winsock2.h>

#include <stdexcept>

namespace testing_support {

namespace {

// libpq starts Winsock for the program; the tests have to themselves.
void startWinsock()
{
    // The static lambda runs WSAStartup once per process, asking for version 2.2. Later calls only
    // check the stored result, so a failed start throws on every call.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("Winsock does not start");
}

// Maps INVALID_SOCKET to -1, so the header's int fields keep -1 for "no socket"; a valid SOCKET is
// narrowed to int.
int asInt(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

}  // namespace

LoopbackPair::LoopbackPair()
{
    // Winsock must be started before any socket call, so each entry point that makes a socket
    // calls startWinsock first.
    startWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Winsock's getsockname takes an int length where POSIX takes socklen_t.
    int length = sizeof address;
    client_ = asInt(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    clientOpen_ = client_ >= 0;
    // The same steps as the POSIX pair: bind port 0, read back the chosen port, connect, accept.
    // The chain stops at the first failure.
    const bool made = listener != INVALID_SOCKET && client_ >= 0
                      && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && ::listen(listener, 1) == 0
                      && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
                      && ::connect(SOCKET(client_), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && (server_ = asInt(::accept(listener, nullptr, nullptr))) >= 0;
    if (listener != INVALID_SOCKET)
        ::closesocket(listener);
    // Both ends are closed before throwing, because the destructor does not run for a constructor
    // that throws.
    if (!made) {
        closeServer();
        closeClient();
        throw std::runtime_error("no loopback socket pair");
    }
}

LoopbackPair::~LoopbackPair()
{
    closeServer();
    closeClient();
}

void LoopbackPair::sendFromServer(char byte)
{
    // server_ is stored as an int and converted back to SOCKET for each Winsock call.
    if (::send(SOCKET(server_), &byte, 1, 0) != 1)
        throw std::runtime_error("loopback send failed");
}

void LoopbackPair::closeServer()
{
    if (server_ >= 0)
        ::closesocket(SOCKET(server_));
    // Setting -1 makes a second closeServer, such as the destructor's, do nothing.
    server_ = -1;
}

void LoopbackPair::closeClient()
{
    if (clientOpen_)
        ::closesocket(SOCKET(client_));
    // Clearing the flag keeps the destructor from closing client_ again.
    clientOpen_ = false;
}

int closedLoopbackPort()
{
    // Binds port 0, reads back the chosen port, then closes the listener, so a connect to that
    // port is refused.
    startWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const bool bound = listener != INVALID_SOCKET
                       && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                       && ::listen(listener, 1) == 0
                       && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listener != INVALID_SOCKET)
        ::closesocket(listener);
    if (!bound)
        throw std::runtime_error("no free loopback port");
    // sin_port is in network byte order; ntohs turns it into the host's number.
    return ntohs(address.sin_port);
}

LoopbackClient::LoopbackClient(int port)
{
    startWinsock();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // A socket whose connect fails is closed before throwing.
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // socket_ is assigned only after the connect succeeds.
    socket_ = asInt(s);
}

LoopbackClient::~LoopbackClient()
{
    ::closesocket(SOCKET(socket_));
}

void LoopbackClient::send(const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        // Winsock's send takes an int length and needs no flag here, since Windows raises no
        // SIGPIPE. The loop repeats until every byte has gone.
        const int n = ::send(SOCKET(socket_), bytes.data() + sent, int(bytes.size() - sent), 0);
        if (n <= 0)
            throw std::runtime_error("loopback send failed");
        sent += std::size_t(n);
    }
}

void LoopbackClient::finishSending()
{
    ::shutdown(SOCKET(socket_), SD_SEND);
}

std::string LoopbackClient::receive(int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(SOCKET(socket_), &readable);
    // The timeout is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    // Winsock ignores select's first argument.
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // select returns the number of ready sockets. Anything but 1 means a timeout or an error, and
    // throws.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1)
        throw std::runtime_error("the loopback server said nothing for " + std::to_string(timeoutMs) + " ms");
    char buffer[4096];
    const int n = ::recv(SOCKET(socket_), buffer, sizeof buffer, 0);
    if (n < 0)
        throw std::runtime_error("loopback receive failed");
    // recv returns 0 at the peer's close, which gives "" as the end.
    return std::string(buffer, std::size_t(n));
}

}  // namespace testing_support
