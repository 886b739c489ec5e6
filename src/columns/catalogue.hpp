#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace tessaline {

// The six networks, in the fixed order of every per-network table.
enum class Platform : uint8_t { x, threads, facebook, linkedin, instagram, tiktok };

// Which browser identity a column or poster web view presents.
enum class UserAgentMode : uint8_t { desktop, mobile };

// Attachment rules of one network; a byte limit of 0 means that kind is not accepted.
struct MediaRules {
    uint64_t max_items = 0;
    uint64_t image_bytes = 0;
    uint64_t gif_bytes = 0;
    uint64_t video_bytes = 0;
    bool mixed = false;     // a GIF or video may share a post with other attachments
    bool required = false;  // a post needs at least one attachment
};

// One row of the built-in catalogue.
struct PlatformInfo {
    Platform id;
    std::string name;
    std::string default_url;
    std::vector<std::string> hosts;  // primary domains, most important first
    std::string accent;
    uint64_t char_limit = 0;
    bool crosspost = true;
    MediaRules media;
    UserAgentMode default_user_agent = UserAgentMode::desktop;
};

const std::array<Platform, 6>& all_platforms();
const PlatformInfo& platform_info(Platform platform);

// The JSON text ("x", "threads", ...), also the network's key in bundle file paths.
std::string_view platform_value(Platform platform);
std::string_view user_agent_value(UserAgentMode mode);
// The exact user-agent string a web view presents in that mode.
const std::string& user_agent_string(UserAgentMode mode);

// Strict readers: the exact JSON text, case included; anything else names what was found.
Platform read_platform(const Json& value);
UserAgentMode read_user_agent_mode(const Json& value);

Json to_json(Platform platform);
Json to_json(UserAgentMode mode);
Json to_json(const MediaRules& media);
Json to_json(const PlatformInfo& info);

// The answer of `list_platforms`: the six rows in order.
Json platforms_json();

}  // namespace tessaline
