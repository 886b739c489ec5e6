/*
 * Fills one command table by calling each subsystem's registration in turn: rules, columns, posts,
 * media, ad blocking and updates.
 */
#include "commands/commands.hpp"

namespace tessaline {

void register_all_commands(CommandRegistry& registry) {
    register_rules_commands(registry);
    register_column_commands(registry);
    register_post_commands(registry);
    register_media_commands(registry);
    register_adblock_commands(registry);
    register_update_commands(registry);
}

}  // namespace tessaline
