#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "app/app.hpp"

namespace tessaline {

void register_adblock_commands(CommandRegistry& registry) {
    registry.add("get_adblock", {}, [](App& app, const CommandArgs&) -> CommandResult { return adblock_status(app); });

    registry.add("set_adblock", {"enabled"}, [](App& app, const CommandArgs& args) -> CommandResult {
        bool enabled = args.get("enabled", read_bool);
        // The board's lock is held only for the change; the save and all that follows run
        // without it, and never with the ad-blocking lock at the same time.
        Corkboard board = update_corkboard(app, [&](Corkboard& b) { b.adblock = enabled; });
        save_corkboard(app, board);
        app.state<AdblockState>().enabled = enabled;
        if (enabled)
            when_adblock_ready(app, [](App& a) { apply_adblock_to_columns(a, true, column_webviews(a)); });
        else
            apply_adblock_to_columns(app, false, column_webviews(app));
        emit_adblock(app);
        return adblock_status(app);
    });
}

}  // namespace tessaline
