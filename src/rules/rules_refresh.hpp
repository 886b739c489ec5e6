#pragma once
#include <chrono>
#include <functional>
#include <stop_token>

#include "lib/data_limits.hpp"
#include "lib/json.hpp"

namespace tessaline {

class AppServices;

inline constexpr size_t manifest_limit = limits::rules_manifest;
inline constexpr size_t signature_limit = limits::rules_signature;
inline constexpr size_t blob_limit = limits::rules_blob;

struct RefreshOptions {
    std::chrono::milliseconds request_timeout = std::chrono::seconds(90);
    // Called once after a switch that changed a filter list; `RulesState::lists_changed` unless
    // replaced.
    std::function<void(AppServices&)> lists_changed;
    // The attempt is cut off once this is requested (a request under way is aborted); a token
    // that can never be requested stands for the App's `stopping()`.
    std::stop_token stop;
};

// One refresh of the rules bundle on the calling thread, blocking it for the whole attempt.
// Failures end up in the status, which it answers; `corkboard://rules` is sent either way,
// except for an attempt cut off by its stop, which records and sends nothing.
// Refreshes run one at a time, so two of them never write the cache at once.
Json refresh_bundle(AppServices& app, const RefreshOptions& options = {});

struct UpdaterSchedule {
    std::chrono::seconds first_delay{20};
    std::chrono::seconds period{86'400};
    // Waits unless the stop comes first; true when the whole time passed. Empty:
    // `sleep_unless_stopped`.
    std::function<bool(std::chrono::seconds, const std::stop_token&)> sleep;
    RefreshOptions refresh;  // its `stop` is the loop's own
};

// The body of `tessaline-rules`: a refresh after `first_delay`, then one `period` after each
// refresh ends. Returns soon after `stop` is requested, from a sleep or from a refresh.
void rules_update_loop(AppServices& app, std::stop_token stop, const UpdaterSchedule& schedule = {});

// Starts `tessaline-rules` into `RulesState::refresher` when a rules address is configured; a
// failure is only logged.
void start_rules_updater(AppServices& app, const UpdaterSchedule& schedule = {});

}  // namespace tessaline
