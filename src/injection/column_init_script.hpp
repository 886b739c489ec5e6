#pragma once
#include <string>
#include <string_view>

#include "rules/rules_bundle.hpp"

namespace tessaline {

// `network` is the network's key in the bundle ("x", "threads", ...: `platform_value`).
// The page configuration of a column: {"css": the network's style sheet, "platform": ...},
// compact with its keys sorted.
std::string column_page_config(const RulesSnapshot& rules, std::string_view network);

// The document-start script of a column: the configuration, then the column runtime, then the
// network's cleaner, all from one bundle, inside one strict-mode function.
std::string column_init_script(const RulesSnapshot& rules, std::string_view network);

}  // namespace tessaline
