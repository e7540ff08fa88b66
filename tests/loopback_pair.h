#pragma once
// Two connected TCP sockets on 127.0.0.1, and a client of a server there, as
// the platform's socket API gives them (loopback_pair_posix.cpp,
// loopback_pair_win32.cpp).
#include <string>

namespace testing_support {

class LoopbackPair {
public:
    LoopbackPair();  // throws std::runtime_error when the pair cannot be made
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    int client() const { return client_; }
    void sendFromServer(char byte);
    void closeServer();
    // The client's number stays in hand, no longer a socket.
    void closeClient();

private:
    int client_ = -1, server_ = -1;
    bool clientOpen_ = false;
};

// A connection to a server on 127.0.0.1; every wait is bounded. Throws
// std::runtime_error when it cannot connect, send or read in time.
class LoopbackClient {
public:
    explicit LoopbackClient(int port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void send(const std::string& bytes);
    // The next line, without its "\n"; throws when the server closes first.
    std::string readLine(int timeoutMs);
    // Everything up to the server's close.
    std::string readToEnd(int timeoutMs);
    // Tells the server nothing more comes (it reads its end).
    void finishSending();

private:
    // What arrives next; "" when the server closed.
    std::string receive(int timeoutMs);

    int socket_ = -1;
    std::string pending_;
};

// A port on 127.0.0.1 that was listened on and closed again: connects are refused.
int closedLoopbackPort();

}  // namespace testing_support
