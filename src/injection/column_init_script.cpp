/*
 * Builds a column's page configuration and its document-start script from one rules snapshot, each
 * file looked up by the network key.
 */
#include "injection/column_init_script.hpp"

#include <fmt/format.h>

#include "injection/page_script.hpp"
#include "lib/json.hpp"

namespace tessaline {

std::string column_page_config(const RulesSnapshot& rules, std::string_view network) {
    std::string key(network);
    Json config = Json::object();
    config["platform"] = key;
    // The key forms the bundle path, so key "x" reads injections/x.css.
    config["css"] = rules_file(rules, fmt::format("injections/{}.css", key));
    return to_sorted_compact(config);
}

std::string column_init_script(const RulesSnapshot& rules, std::string_view network) {
    std::string key(network);
    const std::string& runtime = rules_file(rules, "injections/common.js");
    const std::string& cleaner = rules_file(rules, fmt::format("injections/{}.js", key));
    return strict_page_script(column_page_config(rules, key), {runtime, cleaner});
}

}  // namespace tessaline
