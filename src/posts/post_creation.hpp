#pragma once
#include <map>
#include <optional>
#include <string>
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
};

NewPost read_new_post(const Json& v);

// Checks the request against the catalogue and the staged files, then stores, saves, tells the
// page and wakes the scheduler. Throws Error with the text of the first failed check.
ScheduledPost create_post(AppServices& app, NewPost request);

}  // namespace tessaline
