// libFuzzer target over the core's readers of outside input. The first byte picks the reader;
// the rest is its input. Besides not crashing, each reader keeps a few promises checked here.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command_registry.hpp"
#include "columns/corkboard_store.hpp"
#include "columns/url.hpp"
#include "lib/json.hpp"
#include "lib/semver.hpp"
#include "media/media.hpp"
#include "posts/post.hpp"
#include "rules/manifest.hpp"

namespace tessaline {
namespace {

void require(bool promise) {
    if (!promise) std::abort();
}

size_t depth_of(const Json& v) {
    if (!v.is_structured()) return 0;
    size_t deepest = 0;
    for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}

void read_json(std::string_view text) {
    Json v = parse_json(text);
    require(depth_of(v) < json_nesting_limit);
    // What was read writes out and reads back as the same value.
    require(parse_json(to_compact(v)) == v);
}

void read_board(std::string_view text) {
    Corkboard board = read_corkboard(text, [](const std::string& entry, const std::string&) { (void)parse_json(entry); });
    for (const auto& c : board.columns) require(c.id.find('\0') == std::string::npos);
}

void read_address(std::string_view text) {
    Url url = parse_url(text);
    if (!url.host) return;
    // A host is a plain name, an IPv4 address or an IPv6 literal, never anything decoded.
    for (char c : *url.host) require(c != '/' && c != '%' && c != '@' && c != '\\' && c != '\0');
    Url again = parse_url(url.text);
    require(again.host == url.host);
}

void compare_versions(std::string_view text) {
    size_t cut = text.find(' ');
    if (cut == std::string_view::npos) return;
    auto a = semver::Version::parse(text.substr(0, cut));
    auto b = semver::Version::parse(text.substr(cut + 1));
    require(((a <=> b) == 0) == (a == b));
    require((a <=> b) == 0 || (a < b) != (b < a));
    require(semver::Version::parse(a.to_string()) == a);
}

void read_arguments(std::string_view text) {
    CommandRequest request;
    request.name = "fuzz";
    request.payload = JsonBody{std::string(text)};
    CommandArgs args(request);
    for (const char* key : {"req", "id", "media", "targets"}) {
        try {
            args.get(key, [](const Json& v) { return to_compact(v); });
        } catch (const Error&) {
        }
    }
}

void read_records(std::string_view text) {
    Json v = parse_json(text);
    if (!v.is_array()) return;
    for (const auto& e : v) {
        try {
            (void)read_scheduled_post(e);
        } catch (const Error&) {
        }
        try {
            MediaAttachment m = read_media_attachment(e);
            require(m.file.find('\0') == std::string::npos);
        } catch (const Error&) {
        }
    }
}

}  // namespace
}  // namespace tessaline

// A GLib assertion is a call the readers should never make: it ends the run like a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessaline;
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 9) {
            case 0: read_json(text); break;
            case 1: read_board(text); break;
            case 2: (void)read_manifest(text); break;
            case 3: read_address(text); break;
            case 4: compare_versions(text); break;
            case 5: (void)semver::VersionReq::parse(text); break;
            case 6: read_arguments(text); break;
            case 7: read_records(text); break;
            case 8: (void)sanitize_file_name(decode_name_header(std::string(text))); break;
        }
    } catch (const Error&) {
        // Refusing an input is the reader's answer; only a crash or a broken promise is a fault.
    }
    return 0;
}
