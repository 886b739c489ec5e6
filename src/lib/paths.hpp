#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tessaline {

namespace fs = std::filesystem;

inline constexpr const char* app_identifier = "com.hadrow.tessaline";

// The two per-user data folders. On Linux both are $XDG_DATA_HOME/com.hadrow.tessaline
// (default ~/.local/share/...): the app data folder holds the JSON files, the local data folder
// media, profiles, rules and adblock.
class Paths {
public:
    static Paths from_environment();
    // The folders that these values of XDG_DATA_HOME and HOME name (either may be null):
    // XDG_DATA_HOME when it is an absolute path, else HOME/.local/share.
    static Paths named_by(const char* xdg_data_home, const char* home);
    static Paths at(const fs::path& root);  // both folders under one root (tests)
    static Paths unavailable(std::string reason);

    // Throw Error when the folder cannot be determined; nothing is created.
    fs::path app_data_dir() const;
    fs::path local_data_dir() const;
    // `name` in the app data folder, which is created with its parents when missing. Throws
    // Error when the folder cannot be determined or created.
    fs::path app_data_file(const std::string& name) const;

private:
    std::optional<fs::path> m_app_data;
    std::optional<fs::path> m_local_data;
    std::string m_reason;
};

}  // namespace tessaline
