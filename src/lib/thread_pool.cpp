#include "lib/thread_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "lib/log.hpp"

namespace tessaline {

void name_current_thread(const std::string& name) {
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

ThreadPool::ThreadPool(std::string name, size_t min_threads, size_t max_threads)
    : m_name(std::move(name)), m_min(min_threads), m_max(std::max(min_threads, max_threads)) {}

ThreadPool::~ThreadPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_done.wait(lock, [&] { return m_threads == 0; });
}

void ThreadPool::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_idle > 0) {
        m_wake.notify_one();
        return;
    }
    if (m_threads < m_max) {
        ++m_threads;
        std::thread([this] { worker_loop(); }).detach();
    }
}

void ThreadPool::worker_loop() {
    name_current_thread(m_name);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            ++m_idle;
            bool woke = m_wake.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_stopping && m_jobs.empty()) break;
            if (!woke && m_threads > m_min) break;
            if (m_jobs.empty()) continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            log::error(log::lib, "{}: job failed: {}", m_name, e.what());
        } catch (...) {
            log::error(log::lib, "{}: job failed", m_name);
        }
        lock.lock();
    }
    --m_threads;
    m_done.notify_all();
}

}  // namespace tessaline
