/*
 * Builds the built-in configuration from build constants, with a CSP whose script-src admits the
 * shell script by its SHA-256 hash source, and decides command access from the calling view's
 * label and a GLib parse of its page address.
 */
#include "lib/config.hpp"

#include <gio/gio.h>
#include <sodium.h>

#include <fmt/format.h>

#include "build_config.hpp"
#include "lib/resources.hpp"

namespace tessaline {

std::string sha256_hash_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, which lets b64 be formatted as a C
    // string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return fmt::format("'sha256-{}'", b64);
}

std::string content_security_policy(std::string_view script_bytes) {
    return fmt::format(
        "default-src 'self'; script-src 'self' {}; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; "
        "connect-src 'self' {}; frame-src 'none'; object-src 'none'",
        sha256_hash_source(script_bytes), shell_origin);
}

Config Config::built_in() {
    Config c;
    c.version = build::version;
    auto script = embedded_file(std::string("frontend/") + shell_script_path);
    // Without an embedded script, the hash is taken of an empty string.
    c.content_security_policy = tessaline::content_security_policy(script ? *script : "");
    c.rules.pubkey = build::rules_pubkey;
    c.rules.url = build::rules_url;
    // An empty built-in endpoint adds no entry, leaving the endpoint list empty.
    if (*build::updater_endpoint) c.updater.endpoints.push_back(build::updater_endpoint);
    c.updater.pubkey = build::updater_pubkey;
    c.releases_url = build::releases_url;
    return c;
}

bool is_shell_origin(std::string_view url) {
    // The page's address decides whether the caller is our own page: parse it and compare
    // every part of the origin exactly, so "tessaline://localhost.evil/" or a user-info trick
    // cannot pass.
    std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // The scheme is compared without regard to case, the host byte for byte; a port of -1 means
    // GLib found none in the address.
    bool ok = scheme && host && g_ascii_strcasecmp(scheme, "tessaline") == 0 && std::string_view(host) == "localhost" &&
              g_uri_get_port(uri) == -1 && g_uri_get_userinfo(uri) == nullptr;
    // scheme and host point into uri, so the comparison finishes before uri is released.
    g_uri_unref(uri);
    return ok;
}

bool command_access_allowed(std::string_view webview_label, std::string_view page_url) {
    return webview_label == "shell" && is_shell_origin(page_url);
}

}  // namespace tessaline
