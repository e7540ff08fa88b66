// POSIX only (BSD sockets, poll): built on UNIX alone.
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>

#include <algorithm>
#include <new>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Turns off Nagle's algorithm so each forwarded chunk goes out at once and the only added latency
// is the proxy's own delay; the result is ignored.
void noDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads four bytes as an unsigned big-endian integer, the byte order of the length and code fields
// parsed below; bytes 00 00 00 08 give 8.
std::uint32_t bigEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Codes of the two requests a client may send before its startup message; the server answers each
// with a single byte, which oneByteAnswers tracks.
constexpr std::uint32_t kSslRequest = 80877103, kGssEncRequest = 80877104;

}  // namespace

// What the proxy follows of one link's protocol: enough framing to see where
// the server's answers end.
struct DelayProxy::Link {
    // Starts true, so the client's first send on a link also counts as a round trip.
    std::atomic<bool> answered{true};  // the client got an answer since it last sent
    // Raised by the client-side parser and lowered by the server-side one; it is atomic because a
    // different pump thread runs each side.
    std::atomic<int> oneByteAnswers{0};  // SSL and GSS requests not yet answered
    std::atomic<bool> encrypted{false};
    // client side, before its startup message: untyped messages
    bool startup = true;
    // An untyped message head is 8 bytes: a 4-byte length that counts itself, then a 4-byte code.
    unsigned char clientHead[8];
    std::size_t clientHave = 0, clientSkip = 0;
    // server side: type and length of each message
    unsigned char head[5];
    std::size_t have = 0, skip = 0;

    // Parses only until the first message that is neither request, then stops, since later client
    // messages need no framing here; heads split across reads carry over in clientHave and
    // clientSkip.
    void fromClient(const char* data, std::size_t n)
    {
        for (std::size_t i = 0; startup && i < n;) {
            if (clientSkip > 0) {
                const std::size_t k = std::min(clientSkip, n - i);
                clientSkip -= k;
                i += k;
                continue;
            }
            clientHead[clientHave++] = static_cast<unsigned char>(data[i++]);
            if (clientHave < 8)
                continue;
            clientHave = 0;
            const std::uint32_t length = bigEndian32(clientHead), code = bigEndian32(clientHead + 4);
            // The length includes the 8-byte head, so a 40-byte startup message leaves 32 bytes to
            // skip; a length below 8 skips nothing.
            clientSkip = length > 8 ? length - 8 : 0;
            if (code == kSslRequest || code == kGssEncRequest)
                ++oneByteAnswers;
            else
                startup = false;  // the startup message (or a cancel): typed messages follow
        }
    }

    // True when the data ends an answer the client may be waiting for.
    bool fromServer(const std::string& data)
    {
        // Runs on the writer thread just before a chunk reaches the client; parsing stops for good
        // once the link turns encrypted.
        bool answer = false;
        for (std::size_t i = 0; i < data.size() && !encrypted;) {
            if (skip > 0) {
                const std::size_t k = std::min(skip, data.size() - i);
                skip -= k;
                i += k;
                continue;
            }
            const auto c = static_cast<unsigned char>(data[i++]);
            // A one-byte answer is taken only at a message boundary while a request is pending; it
            // ends the client's wait either way, and 'S' or 'G' means encrypted bytes follow.
            if (have == 0 && oneByteAnswers > 0) {
                --oneByteAnswers;
                answer = true;
                if (c == 'S' || c == 'G')
                    encrypted = true;
                continue;
            }
            head[have++] = c;
            if (have < 5)
                continue;
            have = 0;
            // Typed messages have a 1-byte type and then a 4-byte length that counts itself but
            // not the type, so the body to skip is length - 4.
            const std::uint32_t length = bigEndian32(head + 1);
            skip = length > 4 ? length - 4 : 0;
            // 'Z' and 'R' are the answers after which the client sends again, as the header
            // describes.
            if (head[0] == 'Z' || head[0] == 'R')
                answer = true;
        }
        return answer;
    }
};

DelayProxy::DelayProxy(int upstreamPort, std::chrono::microseconds delay, std::atomic<long>* roundTrips)
    : upstreamPort_(upstreamPort), delay_(delay), roundTrips_(roundTrips)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    // Binding port 0 lets several proxies run at once; getsockname then reads back the port the
    // kernel chose.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 8) != 0)
        throw std::runtime_error("proxy: cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy()
{
    // stop_ ends acceptLoop within one 50 ms poll; joining it first means fds_ and threads_ no
    // longer grow while they are walked.
    stop_ = true;
    acceptThread_.join();
    // Shutting down both directions makes the pumps' blocking recv calls return so their threads
    // can be joined; the descriptors are closed only after the joins.
    for (int fd : fds_)
        shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_)
        t.join();
    for (int fd : fds_)
        close(fd);
    close(listenFd_);
}

void DelayProxy::acceptLoop()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Polls with a timeout instead of blocking in accept, so the loop notices stop_.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int client = accept(listenFd_, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(upstreamPort_);
        // Each client gets its own upstream connection; if it cannot connect, both sockets are
        // closed and the client sees its link drop.
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            continue;
        }
        noDelay(client);
        noDelay(server);
        fds_.push_back(client);
        fds_.push_back(server);
        // Each Link is held by unique_ptr, so the reference given to the two threads stays valid
        // when links_ grows.
        links_.push_back(std::make_unique<Link>());
        Link& link = *links_.back();
        threads_.emplace_back([this, client, server, &link] { pumpToServer(client, server, link); });
        threads_.emplace_back([this, client, server, &link] { pumpToClient(server, client, link); });
    }
}

void DelayProxy::pumpToServer(int client, int server, Link& link)
{
    // Client bytes are parsed at read time; the first read after an answer flips answered to false
    // and counts once, so several reads before the next answer count as one round trip.
    pump(
        client, server,
        [&](const char* data, std::size_t n) {
            link.fromClient(data, n);
            // Sending again after an answer came: the client waited for it.
            if (link.answered.exchange(false))
                roundTrips_->fetch_add(1);
        },
        {});
}

void DelayProxy::pumpToClient(int server, int client, Link& link)
{
    // Server bytes are parsed just before the delayed chunk is sent, so answered is set before the
    // client can reply; once encrypted, every chunk pins the shared counter to -1.
    pump(server, client, {}, [&](const std::string& data) {
        // Marked before the client can have it, so its reply counts.
        if (link.fromServer(data))
            link.answered = true;
        if (link.encrypted)
            roundTrips_->store(-1);
    });
}

// Reads as data arrives and writes each chunk once its delay has passed, so
// the link has latency but no lower throughput.
void DelayProxy::pump(int from, int to, const std::function<void(const char*, std::size_t)>& onRead,
                      const std::function<void(const std::string&)>& beforeWrite)
{
    using clock = std::chrono::steady_clock;
    struct Chunk {
        clock::time_point due;
        std::string data;
    };
    std::deque<Chunk> queue;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;

    // Takes chunks in read order, sleeps until each is due and sends it whole across partial
    // sends, so reading never waits on the delay.
    std::thread writer([&] {
        for (;;) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            // Returns only when done is set and the queue is drained, so chunks read before the
            // end are still sent; a failed send also ends the writer.
            if (queue.empty())
                return;
            Chunk c = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(c.due);
            if (beforeWrite)
                beforeWrite(c.data);
            for (std::size_t off = 0; off < c.data.size();) {
                const ssize_t n = send(to, c.data.data() + off, c.data.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                off += std::size_t(n);
            }
        }
    });
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        if (onRead)
            onRead(buf, std::size_t(n));
        std::lock_guard lock(m);
        queue.push_back({clock::now() + delay_, std::string(buf, std::size_t(n))});
        cv.notify_one();
    }
    {
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    }
    writer.join();
    // Half-closing the other side passes the end of stream on, so the opposite pump's recv returns
    // 0.
    shutdown(to, SHUT_WR);
}

DelayProxyProcess::DelayProxyProcess(int upstreamPort, const std::vector<std::chrono::microseconds>& delays)
{
    // The counters sit in anonymous shared memory across fork, which needs std::atomic<long> to be
    // lock-free to work between processes.
    static_assert(std::atomic<long>::is_always_lock_free, "the counters are shared between processes");
    // At least one counter's worth is mapped even with no delays, since a zero-length mmap fails.
    countersBytes_ = std::max<std::size_t>(1, delays.size()) * sizeof(std::atomic<long>);
    void* shared = mmap(nullptr, countersBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("proxy: no shared memory");
    counters_ = static_cast<std::atomic<long>*>(shared);
    for (std::size_t i = 0; i < delays.size(); ++i)
        new (&counters_[i]) std::atomic<long>(0);
    // Close-on-exec, so that a server started later through a shell does not
    // hold the lifeline open.
    int portsPipe[2], lifePipe[2];
    // The child sends each proxy's port through the first pipe; of the second, only the parent
    // holds the write end, as a lifeline.
    if (pipe2(portsPipe, O_CLOEXEC) != 0 || pipe2(lifePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy: no pipe");
    // Flushing stdio before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("proxy: cannot fork");
    if (pid_ == 0) {
        close(portsPipe[0]);
        close(lifePipe[1]);
        // Kills the child if the parent dies without closing the lifeline.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        try {
            std::vector<std::unique_ptr<DelayProxy>> proxies;
            for (std::size_t i = 0; i < delays.size(); ++i) {
                proxies.push_back(std::make_unique<DelayProxy>(upstreamPort, delays[i], &counters_[i]));
                const int port = proxies.back()->port();
                // Ports are written in delay order as each proxy is made, which is the order
                // ports() promises.
                if (write(portsPipe[1], &port, sizeof port) != sizeof port)
                    _exit(1);
            }
            close(portsPipe[1]);
            // Serves until the parent closes its end.
            for (char c;;) {
                const ssize_t n = read(lifePipe[0], &c, 1);
                if (n == 0 || (n < 0 && errno != EINTR))
                    break;
            }
        } catch (...) {
            // If making a proxy throws, the exit closes the ports pipe, so the parent's read comes
            // up short and it throws too.
            _exit(1);
        }
        // Open links die with the process; no need to wind the threads down.
        _exit(0);
    }
    close(portsPipe[1]);
    close(lifePipe[0]);
    lifeline_ = lifePipe[1];
    // A short read or end of file means the child failed, so it is reaped before throwing.
    for (std::size_t i = 0; i < delays.size(); ++i) {
        int port = 0;
        ssize_t n;
        do
            n = read(portsPipe[0], &port, sizeof port);
        while (n < 0 && errno == EINTR);
        if (n != sizeof port) {
            close(portsPipe[0]);
            close(lifeline_);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("proxy: the proxy process did not start");
        }
        ports_.push_back(port);
    }
    close(portsPipe[0]);
}

DelayProxyProcess::~DelayProxyProcess()
{
    // Closing the lifeline ends the child's read loop; waitpid reaps it before the shared counters
    // are unmapped.
    close(lifeline_);
    waitpid(pid_, nullptr, 0);
    munmap(counters_, countersBytes_);
}
