#pragma once
#include <set>
#include <string>
#include <vector>

#include "posts/post.hpp"

namespace tessaline {

class AppServices;

// The bodies of the post commands. Each checks before it changes anything, saves, then emits;
// a failure is thrown as Error with the command's text.
std::vector<ScheduledPost> list_posts(AppServices& app);
void cancel_post(AppServices& app, const std::string& id);
void retry_post(AppServices& app, const std::string& id);
void delete_post(AppServices& app, const std::string& id);
void clear_history(AppServices& app);

// Posts taken out of the list within a change: the first one's files, and the files that the
// posts left in the list still name.
struct TakenOut {
    std::string id;
    std::vector<MediaAttachment> media;
    std::set<std::string> still_listed;
};
// Removes every post with `id` from `posts`, keeping the order of the others.
TakenOut take_out_posts(std::vector<ScheduledPost>& posts, const std::string& id);
// Once the removal is on disk: deletes the files that no post lists any more and tells the page.
void finish_removal(AppServices& app, const TakenOut& taken);

}  // namespace tessaline
