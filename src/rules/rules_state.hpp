#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {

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
    // `tessaline-rules`, set once by `setup` on the main thread.
    OwnedThread refresher;
};

}  // namespace tessaline
