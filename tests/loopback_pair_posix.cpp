// POSIX only (BSD sockets, close): the Windows twin is loopback_pair_win32.cpp.
#include "loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

LoopbackPair::LoopbackPair()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // clientOpen_ tracks the client apart from client_, because closeClient keeps the number in
    // client_ after closing the socket.
    clientOpen_ = client_ >= 0;
    // The && chain stops at the first step that fails, leaving made false.
    const bool made = listener >= 0 && client_ >= 0
                      && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && ::listen(listener, 1) == 0
                      && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
                      && ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && (server_ = ::accept(listener, nullptr, nullptr)) >= 0;
    // The listener serves only the one accept, so it is closed on success and failure alike.
    if (listener >= 0)
        ::close(listener);
    // Both ends are closed here before throwing, because a destructor does not run for a
    // constructor that throws.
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
    if (::send(server_, &byte, 1, 0) != 1)
        throw std::runtime_error("loopback send failed");
}

void LoopbackPair::closeServer()
{
    if (server_ >= 0)
        ::close(server_);
    // Setting -1 makes a second closeServer do nothing, such as the destructor's call after an
    // explicit one.
    server_ = -1;
}

void LoopbackPair::closeClient()
{
    if (clientOpen_)
        ::close(client_);
    // Clearing the flag keeps the destructor from closing the same number twice after an explicit
    // closeClient.
    clientOpen_ = false;
}

int closedLoopbackPort()
{
    // Binds port 0 and reads back the port the system chose, then closes the listener. A connect
    // to that port is then refused, as long as nothing else binds it meanwhile.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                       && ::listen(listener, 1) == 0
                       && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (listener >= 0)
        ::close(listener);
    if (!bound)
        throw std::runtime_error("no free loopback port");
    // sin_port is in network byte order; ntohs turns it into the host's number.
    return ntohs(address.sin_port);
}

LoopbackClient::LoopbackClient(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A socket whose connect fails is closed before throwing, so nothing leaks when the
    // constructor throws.
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (socket_ >= 0)
            ::close(socket_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

LoopbackClient::~LoopbackClient()
{
    ::close(socket_);
}

void LoopbackClient::send(const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, so it ends in the throw. A partial send loops until every byte has gone.
        const auto n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("loopback send failed");
        sent += std::size_t(n);
    }
}

void LoopbackClient::finishSending()
{
    ::shutdown(socket_, SHUT_WR);
}

std::string LoopbackClient::receive(int timeoutMs)
{
    pollfd p{socket_, POLLIN, 0};
    // poll returns 1 once data or the peer's close is readable. A return of 0 (timeout) or -1
    // (error) throws.
    if (::poll(&p, 1, timeoutMs) != 1)
        throw std::runtime_error("the loopback server said nothing for " + std::to_string(timeoutMs) + " ms");
    char buffer[4096];
    const auto n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0)
        throw std::runtime_error("loopback receive failed");
    // recv returns 0 at the peer's close, which gives "". readLine and readToEnd treat "" as the
    // end.
    return std::string(buffer, std::size_t(n));
}

}  // namespace testing_support
