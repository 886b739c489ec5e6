#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "posts/post.hpp"
#include "posts/wake_channel.hpp"

namespace tessaline {

class AppServices;
namespace fs = std::filesystem;

// The stored posts in creation order: the only copy of posts.json in memory.
struct PostList {
    std::vector<ScheduledPost> items;
};

struct PostStore {
    Guarded<PostList> posts;
    Guarded<std::optional<WakeSender>> wake;

    // Changes to the list take turns here, each with its save: a change is made to a copy,
    // which becomes the list only once it is on disk (see `change_posts`).
    std::mutex save_mutex;
    // Test seam: writes posts.json's text in place of the atomic file writer when set.
    std::function<void(const fs::path& path, std::string_view text)> file_writer_seam;

    // Held shared by the scheduler for the whole of each post it sends. A relaunch after a
    // self-update takes it exclusively: it waits for the running posts to end, and no post
    // starts after it.
    std::shared_mutex sending;

    // `tessaline-scheduler`, started by set-up; stopped and joined before the App goes.
    OwnedThread scheduler;
};

inline constexpr const char* post_update_event = "corkboard://post-update";

// posts.json in the app data folder, which is created when missing.
fs::path posts_path(const AppServices& app);

// posts.json could not be written: the text is the writer's.
class PostsNotSaved : public Error {
public:
    using Error::Error;
};

// What becomes of a change whose save failed.
enum class Unsaved {
    dropped,  // the list stays as it was: a request that the user can make again
    kept,     // put in place all the same: it records what already happened on a network
};

// Makes one change to the stored posts and saves it. `change` gets a copy of the list; it may
// throw Error to refuse (nothing changes) or answer false to change nothing (nothing is
// saved). Otherwise the copy goes to posts.json through posts.json.tmp and a rename, and only
// then becomes the list, so no reader (the scheduler above all) ever sees a change that is not
// on disk. Changes take turns from the copy to the switch, so none is ever made to a list that
// another is still saving, and none undoes another. A failed save tells the page (the
// save-failed event) and throws PostsNotSaved; by `unsaved` the list keeps the change or not.
// Throws Error when the list's lock is poisoned.
bool change_posts(AppServices& app, const std::function<bool(std::vector<ScheduledPost>&)>& change,
                  Unsaved unsaved = Unsaved::dropped);
// Saves the list as it stands, in its turn. Throws PostsNotSaved.
void save_posts(AppServices& app);
void emit_post_update(AppServices& app, const ScheduledPost& post);
void emit_post_removed(AppServices& app, const std::string& id);
// Never blocks; does nothing before `load_posts` or after the scheduler has ended.
void wake_scheduler(PostStore& store);

// Closes the sending gate for good (a relaunch after a self-update): waits for the posts being
// sent to end, and no post starts while the answer holds it. Answers an empty lock when `stop`
// came first.
std::unique_lock<std::shared_mutex> close_sending_gate(AppServices& app, const std::stop_token& stop);

// The media files that the stored posts list, the one being saved now included.
std::set<std::string> media_files_in_use(AppServices& app);

// The posts step of start-up: reads posts.json, repairs interrupted sends, prunes the
// attachments of old finished posts, sweeps orphaned media files and fills the store. Answers
// the receiving end of the wake channel for the scheduler thread.
WakeReceiver load_posts(AppServices& app);

}  // namespace tessaline
