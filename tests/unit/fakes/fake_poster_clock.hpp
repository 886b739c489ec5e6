#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "posts/poster_clock.hpp"

namespace tessaline::testing {

// A clock that never sleeps: a wait moves time on to the next timer (or to its own end) and
// runs that timer, so late replies arrive exactly when they are due. Single-threaded use.
class FakePosterClock : public PosterClock {
public:
    int64_t now_ms() override { return m_now; }
    // Runs `job` once time reaches `when`, inside whatever wait is going on then.
    void at(int64_t when, std::function<void()> job) { m_timers.emplace(when, std::move(job)); }

    bool wait(std::mutex& mutex, std::condition_variable_any&, const std::function<bool()>& ready,
              std::chrono::milliseconds timeout, const std::stop_token& stop) override {
        waits.push_back(timeout.count());
        const int64_t end = m_now + timeout.count();
        for (;;) {
            {
                std::lock_guard l(mutex);
                if (ready()) return true;
            }
            if (stop.stop_requested()) return false;
            auto next = m_timers.begin();
            if (next == m_timers.end() || next->first > end) break;
            m_now = std::max(m_now, next->first);
            auto job = std::move(next->second);
            m_timers.erase(next);
            job();
        }
        m_now = end;
        std::lock_guard l(mutex);
        return ready();
    }

    std::vector<int64_t> waits;  // every wait's time limit, in order

private:
    int64_t m_now = 1'000'000;
    std::multimap<int64_t, std::function<void()>> m_timers;
};

}  // namespace tessaline::testing
