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

bool OwnedThreadGroup::start(std::string name, std::function<void(std::stop_token)> body) {
    // Threads whose bodies have returned; their joins are quick and happen outside the lock.
    // Members are only ever move-constructed: assigning over a running OwnedThread would join it.
    std::vector<Member> ended;
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;
    std::vector<Member> kept;
    for (auto& m : m_members) (m.ended->load() ? ended : kept).push_back(std::move(m));
    m_members.swap(kept);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_members.push_back({flag, OwnedThread(std::move(name), [flag, body = std::move(body)](std::stop_token stop) {
                             struct MarkEnded {
                                 std::atomic<bool>& flag;
                                 ~MarkEnded() { flag.store(true); }
                             } mark{*flag};
                             body(std::move(stop));
                         })});
    return true;
}

void OwnedThreadGroup::stop_and_join() {
    std::vector<Member> members;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        members.swap(m_members);
    }
    // Every stop is asked for before the first join, so they wind down together.
    for (auto& m : members) m.thread.request_stop();
    members.clear();
}

size_t OwnedThreadGroup::size() {
    std::lock_guard lock(m_mutex);
    return m_members.size();
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tessaline
