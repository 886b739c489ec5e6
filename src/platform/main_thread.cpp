/*
 * Keeps a mutex-guarded first-in, first-out queue of jobs: push appends only while open, run_one
 * takes the oldest job under the lock, and close refuses pushes and discards pending jobs until
 * reopen.
 */
#include "platform/main_thread.hpp"

namespace tessaline::platform {

bool MainThreadQueue::push(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (!m_open) return false;
    m_jobs.push_back(std::move(job));
    return true;
}

bool MainThreadQueue::run_one() {
    std::function<void()> job;
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty()) return false;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    // Runs after the lock is released, so a job may push further jobs without deadlocking on the
    // same mutex.
    job();
    return true;
}

void MainThreadQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        dropped.swap(m_jobs);
    }
}

bool MainThreadQueue::closed() {
    std::lock_guard lock(m_mutex);
    return !m_open;
}

void MainThreadQueue::reopen() {
    std::lock_guard lock(m_mutex);
    m_open = true;
}

}  // namespace tessaline::platform
