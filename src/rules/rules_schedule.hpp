#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace tessaline {

class AppServices;

struct RefreshOptions {
    std::chrono::milliseconds request_timeout = std::chrono::seconds(90);
    // Called once after a switch that changed a filter list; `RulesState::lists_changed` unless
    // replaced.
    std::function<void(AppServices&)> lists_changed;
    // The attempt is cut off once this is requested (a request under way is aborted); a token
    // that can never be requested stands for the App's `stopping()`.
    std::stop_token stop;
    // PEM of the roots to trust instead of the built-in ones; only tests hand one in.
    std::string root_certificates;
};

// When `tessaline-rules` refreshes. The program takes the defaults; a test build brings the
// first refresh forward.
struct UpdaterSchedule {
    std::chrono::milliseconds first_delay = std::chrono::seconds(20);
    std::chrono::seconds period{86'400};
    // Waits unless the stop comes first; true when the whole time passed. Empty:
    // `sleep_unless_stopped`.
    std::function<bool(std::chrono::milliseconds, const std::stop_token&)> sleep;
    RefreshOptions refresh;  // its `stop` is the loop's own
};

}  // namespace tessaline
