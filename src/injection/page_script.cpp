/*
 * Builds a page script by plain string concatenation around the configuration and the bodies.
 */
#include "injection/page_script.hpp"

namespace tessaline {

std::string strict_page_script(std::string_view config_json, std::initializer_list<std::string_view> bodies) {
    std::string script = "(() => {\n\"use strict\";\nconst QZ_CONFIG = ";
    script += config_json;
    script += ";\n";
    for (std::string_view body : bodies) {
        script += body;
        script += "\n";
    }
    // The trailing "()" runs the arrow function at once.
    script += "})();";
    return script;
}

}  // namespace tessaline
