/*
 * Registers the post commands: listing, creating, cancelling, retrying and deleting posts,
 * checking targets and clearing history. Each handler parses its arguments, calls one post
 * function and answers with its result as JSON, or JSON null when there is none.
 */
#include "platform/app_services.hpp"
#include "commands/commands.hpp"
#include "posts/post_actions.hpp"
#include "posts/post_creation.hpp"
#include "posts/target_checks.hpp"

namespace tessaline {

void register_post_commands(CommandRegistry& registry) {
    registry.add("list_posts", {}, [](AppServices& app, const CommandArgs&) -> CommandResult { return to_json(list_posts(app)); });
    registry.add("create_post", {"req"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        return to_json(create_post(app, args.get("req", read_new_post)));
    });
    registry.add("cancel_post", {"id"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        // Post ids are read with read_string, not the read_name used for column ids.
        cancel_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("retry_post", {"id"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        retry_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("delete_post", {"id"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        delete_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("check_targets", {"targets"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        auto targets = args.get("targets", [](const Json& v) { return read_vec<PostTarget>(v, read_post_target); });
        Json answer = Json::array();
        // Only run_target_checks goes to the blocking pool; the captured app and targets stay
        // valid because its result is used here, and each check becomes one element of the JSON
        // array.
        for (const auto& check : app.run_blocking([&] { return run_target_checks(app, targets); }))
            answer.push_back(to_json(check));
        return answer;
    });
    registry.add("clear_history", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        clear_history(app);
        return Json(nullptr);
    });
}

}  // namespace tessaline
