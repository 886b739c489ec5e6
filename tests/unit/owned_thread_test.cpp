/*
 * Tests OwnedThread, which runs a named body with a stop_token, and OwnedThreadGroup, which starts
 * several of them. sleep_unless_stopped answers true when it slept the whole time and false when a
 * stop cut it short, so a body that sleeps an hour ends as soon as its owner stops it. Destroying,
 * assigning and stop_and_join are each expected to stop and join, and a group refuses to start
 * threads once it has been stopped.
 */
#include "lib/owned_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "unit/fakes/process_threads.hpp"

using namespace std::chrono_literals;
using tessaline::OwnedThread;

TEST(OwnedThread, DestroyingStopsASleepingBodyAndJoinsIt) {
    std::atomic<bool> woke_early{false};
    auto started = std::chrono::steady_clock::now();
    {
        OwnedThread t("test-sleeper", [&](std::stop_token stop) {
            woke_early = !tessaline::sleep_unless_stopped(stop, 3600s);
        });
        // Gives the thread time to enter its sleep before the block ends and t is destroyed.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(woke_early);
    // Ten seconds is far under the hour slept, so only the stop can have ended the body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(OwnedThread, SleepRunsItsWholeTimeWhenNotStopped) {
    std::stop_source source;
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(tessaline::sleep_unless_stopped(source.get_token(), 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    source.request_stop();
    EXPECT_FALSE(tessaline::sleep_unless_stopped(source.get_token(), 3600s));
}

TEST(OwnedThread, AssigningJoinsTheThreadItReplaces) {
    std::atomic<int> ended{0};
    OwnedThread t("test-first", [&](std::stop_token stop) {
        tessaline::sleep_unless_stopped(stop, 3600s);
        ++ended;
    });
    t = OwnedThread("test-second", [&](std::stop_token stop) {
        tessaline::sleep_unless_stopped(stop, 3600s);
        ++ended;
    });
    // The count is already 1 when assignment returns: the first thread was stopped and joined, not
    // left running.
    EXPECT_EQ(ended, 1);
    t.stop_and_join();
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(t.running());
}

TEST(OwnedThreadGroup, StopsAndJoinsEveryThreadThenRefusesMore) {
    tessaline::OwnedThreadGroup group;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(group.start("test-member", [&](std::stop_token stop) {
            tessaline::sleep_unless_stopped(stop, 3600s);
            ++ended;
        }));
    EXPECT_EQ(group.size(), 3u);
    auto started = std::chrono::steady_clock::now();
    group.stop_and_join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(group.size(), 0u);
    bool ran = false;
    // start answers false after stop_and_join, and the body never runs.
    EXPECT_FALSE(group.start("test-late", [&](std::stop_token) { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(OwnedThreadGroup, AThreadThatEndedIsJoinedAtTheNextStart) {
    tessaline::OwnedThreadGroup group;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(group.start("test-short", [&](std::stop_token) { ran = true; }));
    while (!ran) std::this_thread::sleep_for(1ms);
    // Named before its body ran; gone from the kernel's list once all after the body is done.
    while (tessaline::testing::threads_named("test-short") != 0) std::this_thread::sleep_for(1ms);
    // The ended thread is joined and dropped here, so the group counts only the new one.
    ASSERT_TRUE(group.start("test-long", [](std::stop_token stop) { tessaline::sleep_unless_stopped(stop, 3600s); }));
    EXPECT_EQ(group.size(), 1u);
}
