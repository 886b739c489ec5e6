#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posts/post.hpp"

namespace tessaline {

class AppServices;

// The request of `create_post`.
struct NewPost {
    std::string text;
    std::vector<PostTarget> targets;
    std::optional<int64_t> scheduled_at;
    std::vector<MediaAttachment> media;
    std::map<std::string, std::string> variants;  // target key -> the target's own text
    // An edit: the id of the pending post that the new one takes the place of.
    std::optional<std::string> replaces;
};

// The texts that begin with this say that an edit's original has left the queue (it is being
// sent, was sent, failed, was cancelled or is gone); the page recognises them and offers to post
// the edit as a new post.
inline constexpr std::string_view original_left_queue_lead = "the original post ";

NewPost read_new_post(const Json& v);

// Checks the request against the catalogue and the staged files, then stores, saves, tells the
// page and wakes the scheduler. Throws Error with the text of the first failed check. With
// `replaces`, the new post takes the original's place in the same save, and only while the
// original is pending; otherwise nothing is stored and the error begins with
// `original_left_queue_lead`.
ScheduledPost create_post(AppServices& app, NewPost request);

}  // namespace tessaline
