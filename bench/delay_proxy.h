#pragma once
// A TCP proxy on loopback that holds every chunk for a fixed delay in each
// direction, to stand in for a server across a network. It counts round
// trips: the times a client starts sending again after the server's answer
// reached it (ReadyForQuery, an authentication request, the one-byte answer
// to an SSL request), that is, requests the client had to wait for.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <memory>
#include <sys/types.h>
#include <thread>
#include <vector>

class DelayProxy {
public:
    // `roundTrips` counts for every link through this proxy; it may live in
    // memory shared with another process.
    DelayProxy(int upstreamPort, std::chrono::microseconds delayEachWay, std::atomic<long>* roundTrips);
    ~DelayProxy();
    int port() const { return port_; }

private:
    void acceptLoop();
    struct Link;
    void pumpToServer(int client, int server, Link& link);
    void pumpToClient(int server, int client, Link& link);
    void pump(int from, int to, const std::function<void(const char*, std::size_t)>& onRead,
              const std::function<void(const std::string&)>& beforeWrite);

    int upstreamPort_;
    std::chrono::microseconds delay_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<long>* roundTrips_;
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// Proxies with the given delays in a child process of their own, so that their
// threads' CPU time and memory are not counted as the tool's. Make it before
// the process starts any thread; the child ends with this object (or with the
// parent).
class DelayProxyProcess {
public:
    DelayProxyProcess(int upstreamPort, const std::vector<std::chrono::microseconds>& delaysEachWay);
    ~DelayProxyProcess();
    DelayProxyProcess(const DelayProxyProcess&) = delete;
    DelayProxyProcess& operator=(const DelayProxyProcess&) = delete;
    // One per delay, in the same order.
    const std::vector<int>& ports() const { return ports_; }
    // Round trips through proxy i so far, over all its links; -1 once a link
    // was encrypted (nothing to count in it).
    long roundTrips(std::size_t i) const { return counters_[i].load(); }

private:
    pid_t pid_ = -1;
    int lifeline_ = -1;
    std::vector<int> ports_;
    std::atomic<long>* counters_ = nullptr;  // shared with the child
    std::size_t countersBytes_ = 0;
};
