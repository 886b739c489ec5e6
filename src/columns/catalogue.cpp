/*
 * Holds the fixed table of the six networks and the text forms of Platform and UserAgentMode, and
 * converts them to and from JSON. Every table here is indexed by the enum's numeric value, so the
 * rows of build_catalogue, platform_values and all_platforms must stay in the enum's order.
 * platform_info builds the catalogue on first use, and platforms_json walks all_platforms to
 * answer with every row.
 */
#include "columns/catalogue.hpp"

#include "lib/json_records.hpp"

namespace tessaline {
namespace {

// Indexed by Platform's value, so index 0 is "x" and 5 is "tiktok". The same table is handed to
// read_platform, so writing and reading use identical text.
constexpr std::array<std::string_view, 6> platform_values = {"x", "threads", "facebook", "linkedin", "instagram", "tiktok"};
constexpr std::array<std::string_view, 2> user_agent_values = {"desktop", "mobile"};

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Rows follow PlatformInfo's field order: id, name, default_url, hosts, accent, char_limit,
// crosspost, then MediaRules as max items, image, GIF and video bytes, mixed and required, then
// the default user agent. For X that is 280 characters and up to 4 items, with images to 5 MiB,
// GIFs to 15 MiB and videos to 512 MiB. A byte limit of 0, as for Facebook GIFs or TikTok images,
// means that kind is refused.
std::vector<PlatformInfo> build_catalogue() {
    using UA = UserAgentMode;
    return {
        {Platform::x, "X", "https://x.com/home", {"x.com", "twitter.com"}, "#e7e9ea", 280, true,
         {4, 5 * MiB, 15 * MiB, 512 * MiB, false, false}, UA::desktop},
        {Platform::threads, "Threads", "https://www.threads.com/", {"threads.com", "threads.net"}, "#f3f5f7", 500, true,
         {20, 8 * MiB, 8 * MiB, 1 * GiB, true, false}, UA::desktop},
        {Platform::facebook, "Facebook", "https://www.facebook.com/", {"facebook.com", "fb.com"}, "#0866ff", 63206, true,
         {10, 30 * MiB, 0, 1 * GiB, true, false}, UA::mobile},
        {Platform::linkedin, "LinkedIn", "https://www.linkedin.com/feed/", {"linkedin.com"}, "#0a66c2", 3000, true,
         {20, 8 * MiB, 0, 5 * GiB, false, false}, UA::mobile},
        {Platform::instagram, "Instagram", "https://www.instagram.com/", {"instagram.com"}, "#e1306c", 2200, true,
         {20, 8 * MiB, 0, 1 * GiB, true, true}, UA::desktop},
        {Platform::tiktok, "TikTok", "https://www.tiktok.com/foryou", {"tiktok.com"}, "#fe2c55", 4000, true,
         {1, 0, 0, 4 * GiB, false, true}, UA::desktop},
    };
}

}  // namespace

const std::array<Platform, 6>& all_platforms() {
    static constexpr std::array<Platform, 6> all = {Platform::x,        Platform::threads,   Platform::facebook,
                                                    Platform::linkedin, Platform::instagram, Platform::tiktok};
    return all;
}

const PlatformInfo& platform_info(Platform platform) {
    // Built on the first call only, and the static's initialization is thread-safe. at() throws
    // std::out_of_range for a value outside the six rows.
    static const std::vector<PlatformInfo> catalogue = build_catalogue();
    return catalogue.at(static_cast<size_t>(platform));
}

std::string_view platform_value(Platform platform) { return platform_values.at(static_cast<size_t>(platform)); }
std::string_view user_agent_value(UserAgentMode mode) { return user_agent_values.at(static_cast<size_t>(mode)); }

const std::string& user_agent_string(UserAgentMode mode) {
    static const std::string desktop =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
        "Safari/605.1.15";
    static const std::string mobile =
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/17.6 Mobile/15E148 Safari/604.1";
    // Any mode other than mobile gets the desktop string.
    return mode == UserAgentMode::mobile ? mobile : desktop;
}

Platform read_platform(const Json& value) {
    return read_enum_text<Platform>(value, platform_values, "Platform");
}

UserAgentMode read_user_agent_mode(const Json& value) {
    return read_enum_text<UserAgentMode>(value, user_agent_values, "UserAgentMode");
}

Json to_json(Platform platform) { return std::string(platform_value(platform)); }
Json to_json(UserAgentMode mode) { return std::string(user_agent_value(mode)); }

Json to_json(const MediaRules& m) {
    Json j = Json::object();
    j["maxItems"] = m.max_items;
    j["imageBytes"] = m.image_bytes;
    j["gifBytes"] = m.gif_bytes;
    j["videoBytes"] = m.video_bytes;
    j["mixed"] = m.mixed;
    j["required"] = m.required;
    return j;
}

Json to_json(const PlatformInfo& info) {
    Json j = Json::object();
    j["id"] = to_json(info.id);
    j["name"] = info.name;
    j["defaultUrl"] = info.default_url;
    j["hosts"] = info.hosts;
    j["accent"] = info.accent;
    j["charLimit"] = info.char_limit;
    j["crosspost"] = info.crosspost;
    j["media"] = to_json(info.media);
    j["defaultUserAgent"] = to_json(info.default_user_agent);
    return j;
}

Json platforms_json() {
    Json rows = Json::array();
    for (Platform p : all_platforms()) rows.push_back(to_json(platform_info(p)));
    return rows;
}

}  // namespace tessaline
