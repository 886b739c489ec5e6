#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace tessaline {

// Time as the poster driver sees it: a monotonic reading in milliseconds and waits that a stop
// request cuts short. Tests put a clock in place that moves on by itself instead of sleeping.
class PosterClock {
public:
    virtual ~PosterClock() = default;
    virtual int64_t now_ms() = 0;
    // Waits until `ready()` holds, `timeout` has passed or a stop is requested, and answers
    // `ready()`. `ready` is read with `mutex` held; whoever changes what it reads does so under
    // `mutex` and then notifies `cv`.
    virtual bool wait(std::mutex& mutex, std::condition_variable_any& cv, const std::function<bool()>& ready,
                      std::chrono::milliseconds timeout, const std::stop_token& stop) = 0;

    // A plain pause. False when a stop was requested.
    bool sleep(std::chrono::milliseconds duration, const std::stop_token& stop);
};

// The steady clock of the machine.
PosterClock& steady_poster_clock();

}  // namespace tessaline
