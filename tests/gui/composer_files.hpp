#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "columns/catalogue.hpp"

namespace tessaline::testing {

// The fixture composer of a network (tests/fixtures/composers/<platform>/) for a request path:
// P.html, or P + "index.html" for a folder path; /_kit/ paths from the shared folder.
std::optional<std::filesystem::path> composer_file(Platform platform, const std::string& path);

}  // namespace tessaline::testing
