/*
 * Resolves the per-user data folder from XDG_DATA_HOME or HOME and hands out paths inside it. Each
 * Paths holds both folders or neither; one built by unavailable keeps only a reason, and both
 * accessors then throw with it.
 */
#include "lib/paths.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/error.hpp"
#include "lib/files.hpp"

namespace tessaline {

Paths Paths::from_environment() { return named_by(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

Paths Paths::named_by(const char* xdg, const char* home) {
    fs::path base;
    // An empty or relative XDG_DATA_HOME falls back to HOME: xdg "data" with home "/home/u" gives
    // /home/u/.local/share/com.hadrow.tessaline.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        if (!home || !*home) return unavailable("neither XDG_DATA_HOME nor HOME is set");
        base = fs::path(home) / ".local" / "share";
    }
    return at(base / app_identifier);
}

Paths Paths::at(const fs::path& root) {
    Paths p;
    p.m_app_data = root;
    p.m_local_data = root;
    return p;
}

Paths Paths::unavailable(std::string reason) {
    Paths p;
    p.m_reason = std::move(reason);
    return p;
}

fs::path Paths::app_data_dir() const {
    if (!m_app_data) throw Error("cannot determine the app data folder: " + m_reason);
    return *m_app_data;
}

fs::path Paths::local_data_dir() const {
    if (!m_local_data) throw Error("cannot determine the local data folder: " + m_reason);
    return *m_local_data;
}

fs::path Paths::app_data_file(const std::string& name) const {
    fs::path dir = app_data_dir();
    std::error_code ec;
    // Runs on every call, so a folder removed while the program runs is recreated before the path
    // is returned.
    create_directories_durably(dir, ec);
    if (ec) throw Error(fmt::format("could not create {}: {}", dir.string(), os_error_text(ec.value())));
    return dir / name;
}

}  // namespace tessaline
