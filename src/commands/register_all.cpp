#include "commands/commands.hpp"

namespace tessaline {

void register_all_commands(CommandRegistry& registry) {
    register_rules_commands(registry);
}

}  // namespace tessaline
