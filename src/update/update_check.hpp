#pragma once
#include <chrono>
#include <stop_token>
#include <string>

#include "update/update_status.hpp"
#include "update/updater.hpp"

namespace tessaline {

class AppServices;

// Lets a progress report through when `interval` has passed since the last one it let through;
// the first one always passes, so the first chunk of a download is reported at once.
class ProgressThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    ProgressThrottle(std::chrono::milliseconds interval, TimePoint now) : m_interval(interval), m_last(now - interval) {}
    bool due(TimePoint now) {
        if (now - m_last < m_interval) return false;
        m_last = now;
        return true;
    }

private:
    std::chrono::milliseconds m_interval;
    TimePoint m_last;
};

// One check: "checking", then the outcome. While another check or an installation runs it
// answers the status as it is, changing nothing.
UpdateStatus run_update_check(AppServices& app, bool manual);

// Downloads, verifies and installs the offered release, then starts the program again. Answers
// the status when nothing is offered, an installation runs already, or it failed.
UpdateStatus install_update(AppServices& app);

// Opens the page of the latest release in the user's browser. Throws Error with its text.
void open_releases(AppServices& app);

// The body of `tessaline-updater`: a check after the first delay, then one a period after each
// check ends, until a stop is requested.
void updater_loop(AppServices& app, const std::stop_token& stop);

// Starts `tessaline-updater`. Throws Error "failed to start the updater thread: ...".
void start_updater_thread(AppServices& app);

}  // namespace tessaline
