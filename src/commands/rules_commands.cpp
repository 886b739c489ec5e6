#include "commands/commands.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {

void register_rules_commands(CommandRegistry& registry) {
    registry.add("get_rules", {}, [](App& app, const CommandArgs&) -> CommandResult { return rules_status(app); });
}

}  // namespace tessaline
