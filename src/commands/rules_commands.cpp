#include "commands/commands.hpp"
#include "platform/app_services.hpp"
#include "rules/rules_bundle.hpp"
#include "rules/rules_refresh.hpp"

namespace tessaline {

void register_rules_commands(CommandRegistry& registry) {
    registry.add("get_rules", {}, [](AppServices& app, const CommandArgs&) -> CommandResult { return rules_status(app); });
    // A refresh blocks for up to 90 seconds a request, so it runs on the pool for blocking work.
    registry.add("refresh_rules", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        return app.run_blocking([&app] { return refresh_bundle(app); });
    });
}

}  // namespace tessaline
