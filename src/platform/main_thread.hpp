#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "lib/error.hpp"

namespace tessaline::platform {

inline constexpr const char* main_thread_unavailable = "main thread unavailable: the event loop has ended";

// The event loop's thread. Web views live there; other threads hand work to it.
class MainThread {
public:
    virtual ~MainThread() = default;

    // Queues `job` to run on the main thread. False when the loop no longer takes jobs.
    virtual bool post(std::function<void()> job) = 0;
    // Queues `job` behind the others once `delay` has passed (later when the loop is busy). False
    // when the loop no longer takes jobs; one that falls due while the main thread is closed is
    // dropped. A job cannot be called off: one whose owner may go first holds it by a weak
    // reference.
    virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> job) = 0;
    virtual bool is_current() const = 0;

    // Refuses jobs from now on and drops the queued ones unrun, so nobody waits for work the loop
    // will never do: a caller waiting in `call` gets Error at once. The loop's end closes it for
    // good; an App going away closes it while it stops its threads (the main thread is busy
    // joining them then), and `reopen`s it afterwards.
    virtual void close() = 0;
    // Takes jobs again after `close`; not once the loop has ended.
    virtual void reopen() = 0;

    // Runs `f` on the main thread and waits for its result or exception. On the main thread
    // itself it runs at once. Throws Error(main_thread_unavailable) when the loop is gone or
    // drops the job.
    template <class F>
    auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        if (is_current()) return f();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        if (!post([task] { (*task)(); })) throw Error(main_thread_unavailable);
        task.reset();  // the queue holds the only reference: dropping the job breaks the promise
        try {
            return future.get();
        } catch (const std::future_error&) {
            throw Error(main_thread_unavailable);
        }
    }
};

// The jobs handed to a main thread and not yet run, shared with the loop's callbacks so that a
// callback that runs after its main thread has gone finds nothing to do.
class MainThreadQueue {
public:
    // False once closed.
    bool push(std::function<void()> job);
    // Runs the oldest job; false when there was none. On the main thread.
    bool run_one();
    // `close` drops the queued jobs (outside the lock; their captures may take locks of their own).
    void close();
    void reopen();
    bool closed();

private:
    std::mutex m_mutex;
    bool m_open = true;
    std::deque<std::function<void()>> m_jobs;
};

}  // namespace tessaline::platform
