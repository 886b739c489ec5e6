#include "adblock/adblock.hpp"
#include "commands/commands.hpp"

namespace tessaline {

void register_adblock_commands(CommandRegistry& registry) {
    registry.add("get_adblock", {}, [](App& app, const CommandArgs&) -> CommandResult { return adblock_status(app); });
}

}  // namespace tessaline
