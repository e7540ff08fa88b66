// The pacing of a check's SMTP sessions, without a socket: which session or
// probe may open a connection, given what is open.
#include "mail/pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using mail::Pacing;
using mail::PacedSession;
using namespace std::chrono_literals;

namespace {

PacedSession session(const std::string& server, const std::string& mailbox = {}, int priority = 5,
                     const std::string& password = "pw")
{
    return {server, mailbox, mailbox.empty() ? std::string() : mailbox + '\x1f' + password, priority};
}

// Opens what pacing lets open, as the scheduler does; the sessions opened, in order.
std::vector<std::size_t> openAll(Pacing& p)
{
    std::vector<std::size_t> opened;
    while (const auto next = p.next()) {
        EXPECT_EQ(next->kind, Pacing::Next::Kind::Session);
        p.openedSession(next->id);
        opened.push_back(next->id);
    }
    return opened;
}

Pacing withSessions(int parallel, int perServer, const std::vector<PacedSession>& sessions,
                    std::function<double(double)> random = {})
{
    Pacing p(parallel, perServer, std::move(random));
    std::vector<std::size_t> all;
    for (const auto& s : sessions)
        all.push_back(p.add(s));
    p.queue(all);
    return p;
}

}  // namespace

TEST(Pacing, AtMostPerServerAtOneServerAndParallelInAll)
{
    // 4 sessions at each of 3 servers; at most 2 a server, 5 in all.
    std::vector<PacedSession> sessions;
    for (const char* server : {"a:25", "b:25", "c:25"})
        for (int k = 0; k < 4; ++k)
            sessions.push_back(session(server));
    Pacing p = withSessions(5, 2, sessions);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{0, 1, 4, 5, 8}));
    EXPECT_EQ(p.open(), 5);
    EXPECT_EQ(p.open("a:25"), 2);
    EXPECT_EQ(p.open("c:25"), 1);

    // A place freed at a full server goes to that server's next session.
    p.closedSession(0);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{2}));
    // Below the overall cap, a server already at its number gets no more.
    p.closedSession(8);
    p.closedSession(4);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{6, 9}));
    EXPECT_EQ(p.peakOpen("a:25"), 2);
    EXPECT_EQ(p.peakOpen("b:25"), 2);
    EXPECT_EQ(p.peakOpen("c:25"), 1);
    EXPECT_EQ(p.peakOpen("d:25"), 0);
}

TEST(Pacing, TheLongestSessionsFirstAndProbesBeforeAnySession)
{
    // Priorities 3, 9, 5 at one server, 7 at another: by priority across servers, equal ones in the order given.
    Pacing p = withSessions(1, 4, {session("a:25", {}, 3), session("a:25", {}, 9), session("a:25", {}, 5),
                                   session("b:25", {}, 7), session("b:25", {}, 7)});
    std::vector<std::size_t> order;
    for (int k = 0; k < 5; ++k) {
        const auto next = p.next();
        ASSERT_TRUE(next);
        order.push_back(next->id);
        p.openedSession(next->id);
        EXPECT_FALSE(p.next()) << "one at a time";
        if (k == 1) {
            // A probe waits for no session, but for a place like any connection.
            p.queueProbe("b:25", 42);
            EXPECT_TRUE(p.probesWaiting());
            p.closedSession(next->id);
            EXPECT_EQ(p.next(), (Pacing::Next{Pacing::Next::Kind::Probe, 42}));
            p.openedProbe("b:25");
            EXPECT_FALSE(p.next());
            p.closedProbe("b:25");
            EXPECT_FALSE(p.probesWaiting());
            continue;
        }
        p.closedSession(next->id);
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 3, 4, 2, 0}));
    EXPECT_FALSE(p.waiting());
}

TEST(Pacing, NoMailboxIsLoggedIntoTwiceAtOnce)
{
    // 0 and 1 log into one mailbox, 2 into another, 3 logs into none.
    Pacing p = withSessions(16, 4, {session("a:587", "a\x1f" "alice"), session("a:587", "a\x1f" "alice"),
                                    session("a:587", "a\x1f" "bob"), session("a:587")});
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_TRUE(p.waiting());
    p.closedSession(2);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{}));
    p.closedSession(0);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{1}));
    EXPECT_FALSE(p.waiting());
}

TEST(Pacing, OneRetryAfterAJitteredPauseWhenThrottledBeforeTheLogin)
{
    struct Case {
        const char* reply;
        bool stalled, sentAuth;
        bool retried;
        int cap;  // the server's number after it, with 4 open
    };
    const Case cases[] = {
        {"421 4.7.0 Try again later", false, false, true, 4},
        {"432 4.3.2 Concurrent connections limit exceeded", false, false, true, 3},
        {"454 4.7.0 Too many sessions", false, false, true, 3},
        {"421 4.3.2 System not accepting network messages", false, false, true, 3},
        {"454 4.7.1 Relay access denied", false, false, true, 4},
        {"432 4.3.2 Concurrent connections limit exceeded", false, true, false, 4},  // after AUTH: never
        {"421 4.7.0 Try again later", true, false, false, 4},                      // no answer: not throttled
        {"550 5.7.1 Go away", false, false, false, 4},
        {"", false, false, false, 4},
    };
    for (const Case& c : cases) {
        double asked = -1;
        Pacing p = withSessions(16, 4, {session("a:25"), session("a:25"), session("a:25"), session("a:25")},
                                [&](double bound) {
                                    asked = bound;
                                    return bound * 0.75;
                                });
        ASSERT_EQ(openAll(p).size(), 4u);
        const auto pause = p.retryAfter(3, c.reply, c.stalled, c.sentAuth, 2000ms);
        EXPECT_EQ(pause.has_value(), c.retried) << c.reply;
        EXPECT_EQ(p.cap("a:25"), c.cap) << c.reply;
        if (!pause)
            continue;
        // Half the wait and a random part of up to all of it: 1 to 3 s for 2 s.
        EXPECT_EQ(asked, 2000.0);
        EXPECT_EQ(*pause, 2500ms) << c.reply;
        EXPECT_TRUE(p.retried(3));
        // Only once.
        EXPECT_FALSE(p.retryAfter(3, c.reply, false, false, 2000ms)) << c.reply;
    }
}

TEST(Pacing, ASecondTryGoesFirstAtItsServerAtTheLoweredNumber)
{
    std::vector<PacedSession> sessions(6, session("m365:587"));
    Pacing p = withSessions(16, 4, sessions, [](double) { return 0.0; });
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{0, 1, 2, 3}));
    // The fourth is greeted with 432: three at once from here on.
    EXPECT_EQ(p.retryAfter(3, "432 4.3.2 Concurrent connections limit exceeded", false, false, 3000ms), 1500ms);
    p.closedSession(3);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{})) << "the server's number is now 3";
    p.again(3);
    p.closedSession(0);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{3}));
    p.closedSession(1);
    p.closedSession(2);
    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{4, 5}));
    EXPECT_EQ(p.peakOpen("m365:587"), 4);
}

TEST(Pacing, ARefusedPasswordIsNotTriedAgainAndCancelLeavesNothingWaiting)
{
    // 0 and 1 log into alice's mailbox on two ports of one host.
    Pacing p = withSessions(16, 4, {session("a:587", "a\x1f" "alice"), session("a:465", "a\x1f" "alice"),
                                    session("a:587", "a\x1f" "alice", 5, "other"), session("a:587")});
    p.refused(0);
    EXPECT_TRUE(p.refusedBefore(0));
    EXPECT_TRUE(p.refusedBefore(1));   // the same user name and password on another port
    EXPECT_FALSE(p.refusedBefore(2));  // another password
    EXPECT_FALSE(p.refusedBefore(3));  // no login
    p.refused(3);
    EXPECT_FALSE(p.refusedBefore(3));

    EXPECT_EQ(openAll(p), (std::vector<std::size_t>{1, 3}));  // 0 and 2 wait for alice's mailbox
    p.queueProbe("a:587", 1);
    p.clear();
    EXPECT_FALSE(p.waiting());
    EXPECT_EQ(p.open(), 0);
    EXPECT_FALSE(p.next());
    EXPECT_TRUE(p.refusedBefore(1));
}
