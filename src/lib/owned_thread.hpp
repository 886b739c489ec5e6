#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tessaline {

// A named long-lived thread with one owner. The body gets a stop token and must return soon
// after a stop is requested: wait with `sleep_unless_stopped` or a condition_variable_any given
// the token, and check the token between steps. Destroying the object (or `stop_and_join`)
// requests the stop and joins, so a thread never outlives what it uses. The body must never
// destroy its own owner.
class OwnedThread {
public:
    OwnedThread() = default;
    // Starts `body(std::stop_token)` on a new thread named `name` (the kernel keeps 15
    // characters). Throws std::system_error when the thread cannot start.
    OwnedThread(std::string name, std::function<void(std::stop_token)> body);
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept;
    ~OwnedThread() { stop_and_join(); }

    bool running() const { return m_thread.joinable(); }
    void request_stop() { m_thread.request_stop(); }
    void stop_and_join();

private:
    std::jthread m_thread;
};

// Threads started one per job (a filter conversion each), all owned by one holder. A thread
// whose body has returned is joined at the next start. `stop_and_join` stops and joins them all
// and refuses every later start, so nothing starts behind an owner that is going away.
class OwnedThreadGroup {
public:
    OwnedThreadGroup() = default;
    OwnedThreadGroup(const OwnedThreadGroup&) = delete;
    OwnedThreadGroup& operator=(const OwnedThreadGroup&) = delete;
    ~OwnedThreadGroup() { stop_and_join(); }

    // Starts `body` as an OwnedThread would. False, and nothing started, once stopped. Throws
    // std::system_error when the thread cannot start.
    bool start(std::string name, std::function<void(std::stop_token)> body);
    void stop_and_join();
    // Threads started and not yet joined.
    size_t size();

private:
    struct Member {
        std::shared_ptr<std::atomic<bool>> ended;
        OwnedThread thread;
    };
    std::mutex m_mutex;
    bool m_stopped = false;
    std::vector<Member> m_members;
};

// Sleeps for `duration` unless a stop is requested first. True when the whole time passed.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

}  // namespace tessaline
