#include "lib/thread_pool.hpp"

#include <pthread.h>

#include "lib/log.hpp"

namespace tessaline {

void name_current_thread(const std::string& name) {
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

ThreadPool::ThreadPool(std::string name, size_t min_threads, size_t max_threads, std::chrono::milliseconds idle_limit)
    : m_name(std::move(name)),
      m_min(min_threads),
      m_max(std::max(min_threads, max_threads)),
      m_idle_limit(idle_limit) {}

ThreadPool::~ThreadPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    // The unstarted jobs go before the joins: a dropped `submit` wakes its waiter, which may be
    // a running job of this very pool.
    dropped.clear();
    // Once stopping, no worker moves between the lists and `post` starts none, so they hold still.
    for (auto* workers : {&m_workers, &m_retired})
        for (auto& worker : *workers) worker.join();
}

void ThreadPool::post(std::function<void()> job) {
    Workers retired;
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        return;  // `job` is destroyed unrun here, outside the lock
    }
    retired.swap(m_retired);
    m_jobs.push_back(std::move(job));
    if (m_idle > 0) {
        m_wake.notify_one();
    } else if (m_threads < m_max) {
        auto slot = m_workers.emplace(m_workers.end());
        try {
            *slot = std::thread([this, slot] { worker_loop(slot); });
            ++m_threads;
        } catch (...) {
            m_workers.erase(slot);
            // With a worker left the job still runs; with none it must not sit there forever.
            if (m_threads == 0) {
                m_jobs.pop_back();
                throw;
            }
        }
    }
    lock.unlock();
    for (auto& worker : retired) worker.join();
}

size_t ThreadPool::threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void ThreadPool::worker_loop(Workers::iterator self) {
    name_current_thread(m_name);
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_jobs.empty()) {
            ++m_idle;
            bool woke = m_wake.wait_for(lock, m_idle_limit, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_stopping) break;
            if (!woke && m_threads > m_min) {
                // Ends after a while idle; the next `post` joins it.
                --m_threads;
                m_retired.splice(m_retired.end(), m_workers, self);
                return;
            }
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
        job = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
}

}  // namespace tessaline
