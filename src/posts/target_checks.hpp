#pragma once
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "posts/post.hpp"
#include "posts/poster.hpp"

namespace tessaline {

class AppServices;

inline constexpr const char* target_check_event = "corkboard://target-check";
inline constexpr const char* check_text = "Tessaline is checking that it can reach this composer. Nothing is posted.";

// The progress and the result of one target's dry run.
struct TargetCheck {
    PostTarget target;
    std::string state;  // "checking", "ok" or "failed"
    std::string message;

    bool operator==(const TargetCheck&) const = default;
};

Json to_json(const TargetCheck& check);
void emit_target_check(AppServices& app, const TargetCheck& check);

// Dry-runs the poster for each distinct target, one after another, and answers the results in
// that order. Nothing is posted or stored. Blocks the calling thread for the whole run.
std::vector<TargetCheck> run_target_checks(AppServices& app, const std::vector<PostTarget>& targets, const Poster& poster = {});

}  // namespace tessaline
