#pragma once
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "lib/error.hpp"

namespace tessaline::platform {

// The event loop's thread. Web views live there; other threads hand work to it.
class MainThread {
public:
    virtual ~MainThread() = default;

    // Queues `job` to run on the main thread. False when the loop no longer takes jobs.
    virtual bool post(std::function<void()> job) = 0;
    virtual bool is_current() const = 0;

    // Runs `f` on the main thread and waits for its result or exception. On the main thread
    // itself it runs at once. Throws Error("main thread unavailable") when the loop is gone.
    template <class F>
    auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        if (is_current()) return f();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        if (!post([task] { (*task)(); })) throw Error("main thread unavailable: the event loop has ended");
        return future.get();
    }
};

}  // namespace tessaline::platform
