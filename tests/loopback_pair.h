#pragma once
// Two connected TCP sockets on 127.0.0.1, as the platform's socket API gives
// them (loopback_pair_posix.cpp, loopback_pair_win32.cpp).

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

// A port on 127.0.0.1 that was listened on and closed again: connects are refused.
int closedLoopbackPort();

}  // namespace testing_support
