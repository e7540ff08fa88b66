#pragma once
// A TCP proxy on loopback that holds every chunk for a fixed delay in each
// direction, to stand in for a server across a network.
#include <atomic>
#include <chrono>
#include <memory>
#include <sys/types.h>
#include <thread>
#include <vector>

class DelayProxy {
public:
    DelayProxy(int upstreamPort, std::chrono::microseconds delayEachWay);
    ~DelayProxy();
    int port() const { return port_; }

private:
    void acceptLoop();
    void pump(int from, int to);

    int upstreamPort_;
    std::chrono::microseconds delay_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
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

private:
    pid_t pid_ = -1;
    int lifeline_ = -1;
    std::vector<int> ports_;
};
