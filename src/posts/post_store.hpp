#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "posts/post.hpp"
#include "posts/wake_channel.hpp"

namespace tessaline {

class App;
namespace fs = std::filesystem;

// The stored posts in creation order: the only copy of posts.json in memory. `generation`
// counts the copies taken for saving, so that an older copy never replaces a newer one on disk.
struct PostList {
    std::vector<ScheduledPost> items;
    uint64_t generation = 0;
};

// A copy of the whole list taken under the lock, ready to be saved after its release.
struct PostsCopy {
    std::vector<ScheduledPost> posts;
    uint64_t generation = 0;
};
PostsCopy copy_for_saving(PostList& list);

struct PostStore {
    Guarded<PostList> posts;
    Guarded<std::optional<WakeSender>> wake;

    // Saves are serialised here; `written` is the generation last put in place.
    std::mutex save_mutex;
    uint64_t written = 0;

    // Held shared by the scheduler for the whole of each post it sends. A relaunch after a
    // self-update takes it exclusively: it waits for the running posts to end, and no post
    // starts after it.
    std::shared_mutex sending;

    // `tessaline-scheduler`, started by set-up; stopped and joined before the App goes.
    OwnedThread scheduler;
};

inline constexpr const char* post_update_event = "corkboard://post-update";

// posts.json in the app data folder, which is created when missing.
fs::path posts_path(const App& app);
// Writes the copy through posts.json.tmp and a rename. A copy older than the one on disk is
// already contained in it and is not written again.
void save_posts(App& app, const PostsCopy& copy);
void emit_post_update(App& app, const ScheduledPost& post);
void emit_post_removed(App& app, const std::string& id);
// Never blocks; does nothing before `load_posts` or after the scheduler has ended.
void wake_scheduler(PostStore& store);

// The posts step of start-up: reads posts.json, repairs interrupted sends, prunes the
// attachments of old finished posts, sweeps orphaned media files and fills the store. Answers
// the receiving end of the wake channel for the scheduler thread.
WakeReceiver load_posts(App& app);

}  // namespace tessaline
