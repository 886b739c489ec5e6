/*
 * Registers the ad-blocking commands: one reports the status, the other saves the new flag to the
 * board, applies it to the columns' web views, then emits and returns the status.
 */
#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "platform/app_services.hpp"

namespace tessaline {

void register_adblock_commands(CommandRegistry& registry) {
    registry.add("get_adblock", {}, [](AppServices& app, const CommandArgs&) -> CommandResult { return adblock_status(app); });

    registry.add("set_adblock", {"enabled"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        bool enabled = args.get("enabled", read_bool);
        // The board saves ad blocking's flag, which changes only once it is on disk.
        commit_corkboard(app, [enabled](Corkboard& board) { board.adblock = enabled; });
        // Turning blocking on applies it only through when_adblock_ready; turning it off applies
        // to the columns at once.
        if (enabled)
            when_adblock_ready(app, [](AppServices& a) { apply_adblock_to_columns(a, true, column_webviews(a)); });
        else
            apply_adblock_to_columns(app, false, column_webviews(app));
        emit_adblock(app);
        return adblock_status(app);
    });
}

}  // namespace tessaline
