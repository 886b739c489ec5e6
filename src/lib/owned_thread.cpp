#include "lib/owned_thread.hpp"

#include "lib/thread_pool.hpp"

namespace tessaline {

OwnedThread::OwnedThread(std::string name, std::function<void(std::stop_token)> body)
    : m_thread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
          name_current_thread(name);
          body(std::move(stop));
      }) {}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
        stop_and_join();
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

void OwnedThread::stop_and_join() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tessaline
