/*
 * Resolves a request path to a fixture composer file under the source tree, or gives nothing when
 * the path is malformed or no such regular file exists.
 */
#include "gui/composer_files.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

std::optional<fs::path> composer_file(Platform platform, const std::string& path) {
    const fs::path root = fs::path(TESSALINE_SOURCE_DIR) / "tests" / "fixtures" / "composers";
    if (path.empty() || path.front() != '/' || path.find("..") != std::string::npos) return std::nullopt;
    bool kit = path.rfind("/_kit/", 0) == 0;
    // For example /home gives <platform>/home.html, /home/ gives <platform>/home/index.html, and
    // /_kit/a.css gives _kit/a.css after dropping the six-character prefix.
    fs::path file = kit ? root / "_kit" / path.substr(6)
                        : root / std::string(platform_value(platform)) /
                              (path.back() == '/' ? path.substr(1) + "index.html" : path.substr(1) + ".html");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

}  // namespace tessaline::testing
