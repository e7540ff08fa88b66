// The loopback client's reading, over the platform's receive
// (loopback_pair_posix.cpp, loopback_pair_win32.cpp).
#include "loopback_pair.h"

#include <stdexcept>

namespace testing_support {

std::string LoopbackClient::readLine(int timeoutMs)
{
    std::size_t nl;
    // Reads until pending_ holds a newline. Bytes after that newline stay in pending_ for the next
    // call, so replies split or joined across reads come out one line at a time.
    while ((nl = pending_.find('\n')) == std::string::npos) {
        const std::string more = receive(timeoutMs);
        if (more.empty())
            throw std::runtime_error("the loopback server closed mid-line: " + pending_);
        pending_ += more;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
}

std::string LoopbackClient::readToEnd(int timeoutMs)
{
    // Starts from whatever readLine left behind, then appends until receive returns "" at the
    // server's close.
    std::string all = std::move(pending_);
    pending_.clear();
    for (std::string more; !(more = receive(timeoutMs)).empty();)
        all += more;
    return all;
}

}  // namespace testing_support
