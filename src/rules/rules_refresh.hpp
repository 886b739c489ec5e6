#pragma once
#include <chrono>
#include <functional>
#include <stop_token>

#include "lib/data_limits.hpp"
#include "lib/json.hpp"
#include "rules/rules_schedule.hpp"

namespace tessaline {

class AppServices;

inline constexpr size_t manifest_limit = limits::rules_manifest;
inline constexpr size_t signature_limit = limits::rules_signature;
inline constexpr size_t blob_limit = limits::rules_blob;

// One refresh of the rules bundle on the calling thread, blocking it for the whole attempt.
// Failures end up in the status, which it answers; `corkboard://rules` is sent either way,
// except for an attempt cut off by its stop, which records and sends nothing.
// Refreshes run one at a time, so two of them never write the cache at once.
Json refresh_bundle(AppServices& app, const RefreshOptions& options = {});

// The body of `tessaline-rules`: a refresh after `first_delay`, then one `period` after each
// refresh ends. Returns soon after `stop` is requested, from a sleep or from a refresh.
void rules_update_loop(AppServices& app, std::stop_token stop, const UpdaterSchedule& schedule = {});

// Starts `tessaline-rules` into `RulesState::refresher`, on `RulesState::schedule`, when a rules
// address is configured; a failure is only logged.
void start_rules_updater(AppServices& app);

}  // namespace tessaline
