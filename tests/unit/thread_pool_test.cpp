#include "lib/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "unit/fakes/process_threads.hpp"
#include "unit/fakes/wait_until.hpp"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using testing::threads_named;
using testing::wait_until;


// A job that holds its worker until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    void pass() {
        ++entered;
        std::unique_lock l(mutex);
        cv.wait(l, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard l(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// Opens the gate when the job holding it is destroyed unrun: the pool is going away by then.
struct OpenOnDrop {
    Gate* gate;
    ~OpenOnDrop() { gate->release(); }
};

TEST(ThreadPool, GoingAwayWaitsForRunningJobsDropsTheRestAndJoinsItsWorkers) {
    Gate gate;
    std::atomic<bool> queued_ran{false};
    std::future<int> dropped, posted_late;
    {
        ThreadPool pool("test-pool", 0, 1);
        pool.post([&] {
            gate.pass();
            // The pool is going away now: this one is dropped at once.
            posted_late = pool.submit([] { return 2; });
        });
        ASSERT_TRUE(wait_until([&] { return gate.entered == 1; }, 20s));
        pool.post([&queued_ran, drop = std::make_shared<OpenOnDrop>(&gate)] { queued_ran = true; });
        dropped = pool.submit([] { return 1; });
    }
    EXPECT_FALSE(queued_ran);
    EXPECT_THROW(dropped.get(), std::future_error);
    EXPECT_THROW(posted_late.get(), std::future_error);
    EXPECT_TRUE(wait_until([] { return threads_named("test-pool") == 0; }, 20s));
}

TEST(ThreadPool, IdleWorkersEndAndAreJoined) {
    ThreadPool pool("test-idle", 0, 4, 20ms);
    Gate gate;
    for (int i = 0; i < 4; ++i) pool.post([&] { gate.pass(); });
    ASSERT_TRUE(wait_until([&] { return gate.entered == 4; }, 20s));
    EXPECT_EQ(pool.threads(), 4u);
    gate.release();
    ASSERT_TRUE(wait_until([&] { return pool.threads() == 0; }, 20s));
    // The next job joins the ended workers and starts one afresh.
    auto one = pool.submit([] { return 1; });
    EXPECT_EQ(one.get(), 1);
    ASSERT_TRUE(wait_until([&] { return threads_named("test-idle") <= 1; }, 20s));
}

}  // namespace
}  // namespace tessaline
