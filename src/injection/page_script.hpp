#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaline {

// A document-start script: `QZ_CONFIG` bound to `config_json`, then each body on its own lines,
// all inside one strict-mode function. The parts are joined as they are, never searched for
// placeholders, so nothing in a body or in the configuration can change the frame.
std::string strict_page_script(std::string_view config_json, std::initializer_list<std::string_view> bodies);

}  // namespace tessaline
