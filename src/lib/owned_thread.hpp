#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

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

// Sleeps for `duration` unless a stop is requested first. True when the whole time passed.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

}  // namespace tessaline
