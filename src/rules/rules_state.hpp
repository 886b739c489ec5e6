#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "rules/rules_bundle.hpp"
#include "rules/rules_schedule.hpp"

namespace tessaline {

class AppServices;

struct RulesCheck {
    std::optional<uint64_t> checked_at;  // Unix seconds of the last refresh attempt
    std::optional<std::string> error;
};

// Three parts, each behind its own lock. Lock order: `current` is never held while another lock
// is taken; `status` is taken before `column_versions`.
struct RulesState {
    RulesState() : current(built_in_rules()) {}
    GuardedShared<RulesSnapshotPtr> current;
    Guarded<RulesCheck> status;
    Guarded<std::map<std::string, uint64_t>> column_versions;
    // One refresh at a time: the timer and `refresh_rules` may ask together, and two refreshes
    // side by side could swap in an older bundle after a newer one, write the same ".part" file
    // at once, or prune the blobs the other has just written. Taken before the other locks.
    std::mutex refreshing;
    // `tessaline-rules`, set once by `setup` on the main thread, and its schedule (set before
    // start-up, only read afterwards).
    OwnedThread refresher;
    UpdaterSchedule schedule;
    // Called once after a refresh switched to a bundle with other filter lists (ad blocking
    // compiles them again). Set by the App before any thread starts; empty: nothing to do.
    std::function<void(AppServices&)> lists_changed;
};

}  // namespace tessaline
