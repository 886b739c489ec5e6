#include "commands/commands.hpp"
#include "posts/post_actions.hpp"
#include "posts/post_creation.hpp"

namespace tessaline {

void register_post_commands(CommandRegistry& registry) {
    registry.add("list_posts", {}, [](App& app, const CommandArgs&) -> CommandResult { return to_json(list_posts(app)); });
    registry.add("create_post", {"req"}, [](App& app, const CommandArgs& args) -> CommandResult {
        return to_json(create_post(app, args.get("req", read_new_post)));
    });
    registry.add("cancel_post", {"id"}, [](App& app, const CommandArgs& args) -> CommandResult {
        cancel_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("retry_post", {"id"}, [](App& app, const CommandArgs& args) -> CommandResult {
        retry_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("delete_post", {"id"}, [](App& app, const CommandArgs& args) -> CommandResult {
        delete_post(app, args.get("id", read_string));
        return Json(nullptr);
    });
    registry.add("clear_history", {}, [](App& app, const CommandArgs&) -> CommandResult {
        clear_history(app);
        return Json(nullptr);
    });
}

}  // namespace tessaline
