// POSIX only (BSD sockets, close): the Windows twin is loopback_pair_win32.cpp.
#include "loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
    clientOpen_ = client_ >= 0;
    const bool made = listener >= 0 && client_ >= 0
                      && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && ::listen(listener, 1) == 0
                      && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0
                      && ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && (server_ = ::accept(listener, nullptr, nullptr)) >= 0;
    if (listener >= 0)
        ::close(listener);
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
    server_ = -1;
}

void LoopbackPair::closeClient()
{
    if (clientOpen_)
        ::close(client_);
    clientOpen_ = false;
}

int closedLoopbackPort()
{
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
    return ntohs(address.sin_port);
}

}  // namespace testing_support
