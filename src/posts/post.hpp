/*
 * Declares the saved form of a scheduled post: the post, one result per target it goes to, and the
 * status of each, with functions that turn them into JSON and read them back.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "columns/catalogue.hpp"
#include "lib/json.hpp"
#include "media/media.hpp"

namespace tessaline {

// Where a post goes. Two targets with the same `target_key` are the same target.
struct PostTarget {
    Platform platform = Platform::x;
    std::string profile;
    UserAgentMode user_agent = UserAgentMode::mobile;

    // Compares the user agent too, which target_key leaves out: targets differing only there share
    // a key but are not equal.
    bool operator==(const PostTarget&) const = default;
};

// The platform's value, "|", the profile: "threads|default".
std::string target_key(const PostTarget& target);

// Both enums index the text tables in post.cpp by numeric value, so a new member or a new order
// must change the matching table as well.
enum class PostStatus : uint8_t { pending, posting, done, failed, cancelled };
enum class TargetState : uint8_t { pending, posting, posted, failed };

std::string_view post_status_value(PostStatus status);
std::string_view target_state_value(TargetState state);
PostStatus read_post_status(const Json& v);
TargetState read_target_state(const Json& v);

struct TargetResult {
    PostTarget target;
    TargetState state = TargetState::pending;
    std::string message;
    // Unset until the target has finished; written to JSON as null then.
    std::optional<int64_t> finished_at;
    bool uncertain = false;
    // Left out of the JSON when unset.
    std::optional<std::string> text;  // the target's own text

    bool operator==(const TargetResult&) const = default;
};

struct ScheduledPost {
    std::string id;
    std::string text;
    // Milliseconds, as the app's now_ms gives them.
    int64_t scheduled_at = 0;
    int64_t created_at = 0;
    PostStatus status = PostStatus::pending;
    std::vector<TargetResult> results;
    std::vector<MediaAttachment> media;
    bool media_pruned = false;

    bool operator==(const ScheduledPost&) const = default;
};

Json to_json(const PostTarget& target);
Json to_json(const TargetResult& result);
Json to_json(const ScheduledPost& post);
Json to_json(const std::vector<ScheduledPost>& posts);

// The media files that the given posts list.
std::set<std::string> listed_media_files(const std::vector<ScheduledPost>& posts);

PostTarget read_post_target(const Json& v);
TargetResult read_target_result(const Json& v);
ScheduledPost read_scheduled_post(const Json& v);

}  // namespace tessaline
