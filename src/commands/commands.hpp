#pragma once
#include "platform/command_registry.hpp"

namespace tessaline {

// Each subsystem puts its commands into the table; the table holds what is built.
void register_all_commands(CommandRegistry& registry);

void register_rules_commands(CommandRegistry& registry);
void register_column_commands(CommandRegistry& registry);
void register_post_commands(CommandRegistry& registry);
void register_media_commands(CommandRegistry& registry);
void register_adblock_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);

}  // namespace tessaline
