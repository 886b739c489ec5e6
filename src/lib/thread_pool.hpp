#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tessaline {

// A pool of named worker threads that grows when every worker is busy (up to `max_threads`)
// and lets surplus threads end after a while idle. Command tasks block on files, locks and
// the main thread, so a fixed small pool could starve. The pool owns its workers: destroying it
// drops the jobs that have not started, waits for those running and joins every worker.
class ThreadPool {
public:
    ThreadPool(std::string name, size_t min_threads, size_t max_threads,
               std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; never runs it on the calling thread. A job posted while the pool is going
    // away is dropped unrun (a waiting `submit` caller gets std::future_error).
    void post(std::function<void()> job);

    // Runs `f` on the pool and gives its result (or exception) to the returned future.
    template <class F>
    auto submit(F f) -> std::future<decltype(f())> {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Workers alive, for tests.
    size_t threads();

private:
    using Workers = std::list<std::thread>;
    void worker_loop(Workers::iterator self);

    std::string m_name;
    size_t m_min;
    size_t m_max;
    std::chrono::milliseconds m_idle_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    Workers m_workers;  // every worker not yet joined
    Workers m_retired;  // workers that ended after a while idle, joined by the next `post`
    size_t m_threads = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
};

// Names the calling thread (the kernel keeps 15 characters).
void name_current_thread(const std::string& name);

}  // namespace tessaline
