// The wait on the link's socket between libpq's calls, on a loopback pair.
#include "db/socket_wait.h"
#include "loopback_pair.h"

#include <gtest/gtest.h>

using db::SocketWait;
using db::waitOnSocket;

TEST(SocketWait, ReadyForInputOnlyWhenSomethingArrivedAndForOutputAtOnce)
{
    testing_support::LoopbackPair pair;
    EXPECT_EQ(waitOnSocket(pair.client(), false, 50), SocketWait::TimedOut);
    EXPECT_EQ(waitOnSocket(pair.client(), true, 1000), SocketWait::Ready);
    pair.sendFromServer('x');
    EXPECT_EQ(waitOnSocket(pair.client(), false, 1000), SocketWait::Ready);
}

TEST(SocketWait, APeerThatHungUpEndsTheWait)
{
    // The next read tells libpq the link is gone; the wait must not hold it up.
    testing_support::LoopbackPair pair;
    pair.closeServer();
    EXPECT_EQ(waitOnSocket(pair.client(), false, 1000), SocketWait::Ready);
}

TEST(SocketWait, ASocketClosedUnderneathIsAFailureNotATimeout)
{
    testing_support::LoopbackPair pair;
    pair.closeClient();
    const SocketWait wait = waitOnSocket(pair.client(), false, 50);
    EXPECT_TRUE(wait == SocketWait::Closed || wait == SocketWait::Failed) << int(wait);
}
