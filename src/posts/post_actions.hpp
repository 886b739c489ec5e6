#pragma once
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

}  // namespace tessaline
