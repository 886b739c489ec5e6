/*
 * Dry-runs the poster once for each distinct target and reports each step as an event: a
 * "checking" event before the run, then the result. The result is both emitted and collected into
 * the answer. to_json gives each event its payload of target, state and message.
 */
#include "posts/target_checks.hpp"

#include <set>

#include "platform/app_services.hpp"
#include "posts/post_store.hpp"
#include "lib/log.hpp"

namespace tessaline {

Json to_json(const TargetCheck& check) {
    Json out = Json::object();
    out["target"] = to_json(check.target);
    out["state"] = check.state;
    out["message"] = check.message;
    return out;
}

void emit_target_check(AppServices& app, const TargetCheck& check) { emit_event(app, target_check_event, to_json(check)); }

std::vector<TargetCheck> run_target_checks(AppServices& app, const std::vector<PostTarget>& targets, const Poster& poster) {
    std::vector<TargetCheck> answer;
    std::set<std::string> taken;
    for (const auto& target : targets) {
        // Targets with the same target_key are checked only once, and the first of them in input
        // order is the one that is run.
        if (!taken.insert(target_key(target)).second) continue;
        emit_target_check(app, TargetCheck{target, "checking", ""});
        PosterRun run;
        run.text = check_text;
        run.target = target;
        run.check = true;
        PosterOutcome outcome = poster ? poster(app, run) : run_poster(app, run);
        log::info(log::posts, "check {} ({}): {}", platform_info(target.platform).name, target.profile, debug_form(outcome));
        TargetCheck result{target, outcome.ok() ? "ok" : "failed", outcome.message()};
        emit_target_check(app, result);
        answer.push_back(std::move(result));
    }
    return answer;
}

}  // namespace tessaline
