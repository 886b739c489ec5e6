/*
 * Backs the poster's clock with the machine's steady clock and builds a plain sleep on the virtual
 * wait, so a test clock's sleep also moves on by itself.
 */
#include "posts/poster_clock.hpp"

namespace tessaline {
namespace {

class SteadyPosterClock : public PosterClock {
public:
    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool wait(std::mutex& mutex, std::condition_variable_any& cv, const std::function<bool()>& ready,
              std::chrono::milliseconds timeout, const std::stop_token& stop) override {
        std::unique_lock lock(mutex);
        // The stop-token overload of wait_for returns the predicate's last value, so a timeout or
        // stop answers false unless ready() holds.
        return cv.wait_for(lock, stop, timeout, ready);
    }
};

}  // namespace

bool PosterClock::sleep(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    // A predicate that never holds ends the wait only by duration or stop.
    wait(mutex, cv, [] { return false; }, duration, stop);
    return !stop.stop_requested();
}

PosterClock& steady_poster_clock() {
    // One shared instance, built on first call; C++ makes that initialisation thread-safe.
    static SteadyPosterClock clock;
    return clock;
}

}  // namespace tessaline
