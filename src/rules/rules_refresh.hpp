#pragma once
#include <chrono>
#include <functional>

#include "lib/json.hpp"

namespace tessaline {

class App;

inline constexpr size_t manifest_limit = 1'048'576;
inline constexpr size_t signature_limit = 8'192;
inline constexpr size_t blob_limit = 33'554'432;

struct RefreshOptions {
    std::chrono::milliseconds request_timeout = std::chrono::seconds(90);
    // Called once after a switch that changed a filter list; `reconcile_adblock` unless replaced.
    std::function<void(App&)> lists_changed;
};

// One refresh of the rules bundle on the calling thread, blocking it for the whole attempt.
// Failures end up in the status, which it answers; `corkboard://rules` is sent either way.
// Refreshes run one at a time, so two of them never write the cache at once.
Json refresh_bundle(App& app, const RefreshOptions& options = {});

struct UpdaterSchedule {
    std::chrono::seconds first_delay{20};
    std::chrono::seconds period{86'400};
    std::function<void(std::chrono::seconds)> sleep;  // empty: the thread sleeps
    RefreshOptions refresh;
};

// The body of `tessaline-rules`: a refresh after `first_delay`, then one `period` after each
// refresh ends. Returns only when `sleep` throws.
void rules_update_loop(App& app, const UpdaterSchedule& schedule = {});

// Starts `tessaline-rules` when a rules address is configured; a failure is only logged.
void start_rules_updater(App& app);

}  // namespace tessaline
