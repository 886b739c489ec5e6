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
        // The board saves ad blocking's flag; a change that is not saved is not made.
        bool before = adblock_enabled(app);
        set_adblock_enabled(app, enabled);
        try {
            save_corkboard(app, copy_corkboard(app));
        } catch (const Error&) {
            set_adblock_enabled(app, before);
            throw;
        }
        if (enabled)
            when_adblock_ready(app, [](AppServices& a) { apply_adblock_to_columns(a, true, column_webviews(a)); });
        else
            apply_adblock_to_columns(app, false, column_webviews(app));
        emit_adblock(app);
        return adblock_status(app);
    });
}

}  // namespace tessaline
