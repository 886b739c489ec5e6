#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// Files compiled into the program: the shell page under "frontend/", the built-in rules bundle
// under "injections/" and "adblock/". Paths are relative, e.g. "frontend/index.html".
std::optional<std::string> embedded_file(std::string_view path);

}  // namespace tessaline
