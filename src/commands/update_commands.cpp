/*
 * Registers the update commands; all but open_releases answer with update_status_json of a status:
 * the current one, the one after skipping a version, or the one a check or an installation
 * returns.
 */
#include "platform/app_services.hpp"
#include "commands/commands.hpp"
#include "update/update_check.hpp"
#include "update/update_state.hpp"

namespace tessaline {

void register_update_commands(CommandRegistry& registry) {
    registry.add("get_update", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        return update_status_json(current_update_status(app));
    });
    registry.add("skip_update", {"version"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        // The version string is passed to skip_update as read, and the status it returns is the
        // answer.
        return update_status_json(skip_update(app, args.get("version", read_string)));
    });
    // A check and an installation wait on the network, so they run on the pool for blocking work.
    registry.add("check_update", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        return update_status_json(app.run_blocking([&app] { return run_update_check(app, true); }));
    });
    registry.add("install_update", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        return update_status_json(app.run_blocking([&app] { return install_update(app); }));
    });
    registry.add("open_releases", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        // Opening the releases page yields no status, so this answers null.
        open_releases(app);
        return Json(nullptr);
    });
}

}  // namespace tessaline
