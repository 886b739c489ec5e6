#include "commands/commands.hpp"

namespace tessaline {

void register_all_commands(CommandRegistry& registry) {
    (void)registry;
}

}  // namespace tessaline
