#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

struct RulesSettings {
    std::string pubkey;
    std::string url;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = true;
    std::string windows_install_mode = "passive";
};

// The built-in application context: identity, the shell page's policy and the plugin settings.
struct Config {
    std::string product_name = "Tessaline";
    std::string version;  // the package version, "1.0.1"
    std::string identifier = "com.hadrow.tessaline";
    std::string content_security_policy;
    RulesSettings rules;
    UpdaterSettings updater;
    std::string releases_url;  // the page of the latest published release; empty when none is built in

    static Config built_in();
};

// The shell page's own origin. Compared in full (scheme, host, port), never as a prefix.
inline constexpr const char* shell_origin = "tessaline://localhost";
inline constexpr const char* shell_url = "tessaline://localhost/";
inline constexpr const char* shell_script_path = "src/main.js";

// The CSP sent with every shell document, with the hash source of the page's script.
std::string content_security_policy(std::string_view script_bytes);
// "'sha256-' + base64(SHA-256(bytes)) + '"'.
std::string sha256_hash_source(std::string_view bytes);

// Only the `shell` web view (there is one, in the window `main`), showing a page of the shell's
// own origin, may call commands. `page_url` is the address the calling view shows.
bool command_access_allowed(std::string_view webview_label, std::string_view page_url);
// True when `url` is on exactly the origin tessaline://localhost (no port, no user info).
bool is_shell_origin(std::string_view url);

}  // namespace tessaline
