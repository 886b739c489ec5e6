#include "columns/catalogue.hpp"
#include "commands/commands.hpp"
#include "lib/app.hpp"

namespace tessaline {

void register_column_commands(CommandRegistry& registry) {
    registry.add("list_platforms", {}, [](App&, const CommandArgs&) -> CommandResult { return platforms_json(); });
}

}  // namespace tessaline
