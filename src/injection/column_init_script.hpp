#pragma once
#include <string>

#include "columns/catalogue.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {

// The page configuration of a column: {"css": the network's style sheet, "platform": ...},
// compact with its keys sorted.
std::string column_page_config(const RulesSnapshot& rules, Platform platform);

// The document-start script of a column: the configuration, then the column runtime, then the
// network's cleaner, all from one bundle, inside one strict-mode function.
std::string column_init_script(const RulesSnapshot& rules, Platform platform);

}  // namespace tessaline
