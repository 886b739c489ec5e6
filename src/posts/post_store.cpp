#include "posts/post_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "platform/app_services.hpp"
#include "lib/data_limits.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "posts/poster.hpp"

namespace tessaline {

fs::path posts_path(const AppServices& app) { return app.paths().app_data_file("posts.json"); }

namespace {

// Writes the list in the caller's turn. Throws PostsNotSaved.
void write_posts(AppServices& app, const std::vector<ScheduledPost>& posts) {
    PostStore& store = app.state<PostStore>();
    try {
        fs::path path = posts_path(app);
        std::string text = to_pretty(to_json(posts));
        if (store.file_writer_seam) store.file_writer_seam(path, text);
        else write_file_atomic(path, text, with_extension(path, "json.tmp"));
    } catch (const Error& e) {
        emit_save_failed(app, "posts.json", e.what());
        throw PostsNotSaved(e.what());
    }
}

}  // namespace

bool change_posts(AppServices& app, const std::function<bool(std::vector<ScheduledPost>&)>& change, Unsaved unsaved) {
    PostStore& store = app.state<PostStore>();
    // The turn is held from the copy to the switch: no other change can come in between, so
    // putting the copy in place never undoes one, and one save at a time uses posts.json.tmp.
    std::lock_guard turn(store.save_mutex);
    std::vector<ScheduledPost> next = store.posts.lock()->items;
    if (!change(next)) return false;
    try {
        write_posts(app, next);
    } catch (const PostsNotSaved&) {
        if (unsaved == Unsaved::kept) store.posts.lock()->items = std::move(next);
        throw;
    }
    store.posts.lock()->items = std::move(next);
    return true;
}

void save_posts(AppServices& app) {
    PostStore& store = app.state<PostStore>();
    std::lock_guard turn(store.save_mutex);
    std::vector<ScheduledPost> posts = store.posts.lock()->items;
    write_posts(app, posts);
}

void emit_post_update(AppServices& app, const ScheduledPost& post) { emit_event(app, post_update_event, to_json(post)); }

void emit_post_removed(AppServices& app, const std::string& id) {
    emit_event(app, post_update_event, Json{{"deleted", true}, {"id", id}});
}

void wake_scheduler(PostStore& store) {
    std::optional<WakeSender> sender;
    try {
        auto wake = store.wake.lock();
        sender = *wake;
    } catch (const Error&) {
        return;  // poisoned: the scheduler is beyond waking
    }
    if (sender) sender->send();
}

namespace {

constexpr int64_t prune_age_ms = 2'592'000'000;  // 30 days

enum class Source { absent, clean, entries_dropped, unusable };

struct LoadedFile {
    std::vector<ScheduledPost> posts;
    Source source = Source::absent;
};

// posts.json.broken, or the next free posts.json.broken.N: an earlier copy is never replaced.
fs::path broken_name(const fs::path& path) { return with_extension(path, "json.broken"); }

void move_aside(const fs::path& path) {
    try {
        set_aside(path, broken_name(path));
    } catch (const Error&) {
        // A failed move changes nothing worth stopping for.
    }
}

// Keeps `text` beside posts.json under the next free name, unless a kept copy already holds it.
void keep_copy(const fs::path& path, const std::string& text) {
    for (const auto& kept : set_aside_copies(broken_name(path)))
        if (read_file_if_exists(kept, limits::posts_file) == text) return;
    fs::path temp = with_extension(path, "json.broken.tmp");
    try {
        write_file(temp, text);
        set_aside(temp, broken_name(path));
    } catch (const Error&) {
        ::unlink(temp.c_str());
        throw;
    }
}

LoadedFile read_posts_file(const fs::path& path) {
    LoadedFile out;
    std::optional<std::string> text;
    try {
        text = read_file_if_exists(path, limits::posts_file);
        if (text && !is_valid_utf8(*text)) throw Error("stream did not contain valid UTF-8");
    } catch (const Error& e) {
        // Kept aside rather than overwritten by the next save: the posts in it are the user's.
        log::error(log::posts, "posts.json cannot be read ({}); moving it aside", e.what());
        move_aside(path);
        out.source = Source::unusable;
        return out;
    }
    if (!text) return out;
    Json array;
    try {
        array = parse_json(*text);
        if (!array.is_array()) throw_invalid_type(array, "a sequence");
    } catch (const Error& e) {
        log::error(log::posts, "posts.json is unreadable ({}); moving it aside", e.what());
        move_aside(path);
        out.source = Source::unusable;
        return out;
    }
    out.source = Source::clean;
    // An id names one post to every command and to the scheduler: a second post under it could
    // never be told apart from the first, so it is dropped like an entry that cannot be read.
    std::set<std::string> ids;
    for (const auto& element : array) {
        try {
            ScheduledPost post = read_scheduled_post(element);
            if (!ids.insert(post.id).second) throw Error(fmt::format("the post id `{}` is given again", post.id));
            out.posts.push_back(std::move(post));
        } catch (const Error& e) {
            log::warn(log::posts, "dropping unreadable post from posts.json: {}", e.what());
            out.source = Source::entries_dropped;
        }
    }
    if (out.source == Source::entries_dropped) {
        // The next save drops these entries for good; their text is kept beside posts.json so
        // that their attachments are never swept as orphans.
        try {
            keep_copy(path, *text);
        } catch (const Error& e) {
            log::warn(log::posts, "could not keep a copy of posts.json: {}", e.what());
        }
    }
    return out;
}

// A target whose Post button had been pressed may be out already: sending it again could post
// twice, so it ends failed and uncertain, for the user to check. The others go out again.
void repair_interrupted_sends(std::vector<ScheduledPost>& posts, int64_t now) {
    for (auto& post : posts) {
        if (post.status != PostStatus::posting) continue;
        post.status = PostStatus::pending;
        for (auto& result : post.results) {
            if (result.state != TargetState::posting) continue;
            if (result.uncertain) {
                result.state = TargetState::failed;
                result.message = timeout_clicked_text;
                result.finished_at = now;
            } else {
                result.state = TargetState::pending;
            }
        }
    }
}

void prune_old_attachments(AppServices& app, std::vector<ScheduledPost>& posts) {
    const int64_t cutoff = static_cast<int64_t>(app.now_ms()) - prune_age_ms;
    std::vector<size_t> qualifying;
    for (size_t i = 0; i < posts.size(); ++i) {
        const auto& p = posts[i];
        if (!p.media_pruned && !p.media.empty() && p.scheduled_at < cutoff &&
            (p.status == PostStatus::done || p.status == PostStatus::cancelled))
            qualifying.push_back(i);
    }
    if (qualifying.empty()) return;
    for (size_t i : qualifying) posts[i].media_pruned = true;
    std::set<std::string> still_listed;
    for (const auto& p : posts)
        if (!p.media_pruned) collect_media_files(p.media, still_listed);
    for (size_t i : qualifying) delete_unlisted_media(app, posts[i].media, still_listed);
    log::info(log::posts, "removed the attachments of {} post(s) older than 30 days", qualifying.size());
    try {
        std::lock_guard turn(app.state<PostStore>().save_mutex);
        write_posts(app, posts);
    } catch (const Error& e) {
        log::warn(log::posts, "saving posts.json after pruning failed: {}", e.what());
    }
}

void sweep_orphaned_media(AppServices& app, const std::vector<ScheduledPost>& posts, const fs::path& posts_file) {
    std::set<std::string> listed;
    for (const auto& p : posts)
        if (!p.media_pruned) collect_media_files(p.media, listed);
    // Files named by any copy of posts.json that was put aside stay: that file may still be
    // mended. The copies need not parse, so a name is kept wherever its text occurs in one.
    std::vector<std::string> kept_aside;
    try {
        for (const auto& kept : set_aside_copies(broken_name(posts_file)))
            kept_aside.push_back(read_file_if_exists(kept, limits::posts_file).value_or(""));
    } catch (const Error&) {
        return;
    }
    auto named_aside = [&](const std::string& name) {
        return std::any_of(kept_aside.begin(), kept_aside.end(),
                           [&](const std::string& text) { return text.find(name) != std::string::npos; });
    };
    fs::path dir;
    try {
        dir = media_dir(app);
    } catch (const Error&) {
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    size_t removed = 0;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (listed.contains(name) || named_aside(name)) continue;
        // Judged by the entry itself: a link, whatever it points at, is not a file of ours.
        std::error_code type_ec;
        if (!fs::is_regular_file(entry.symlink_status(type_ec))) continue;
        std::error_code rm_ec;
        if (fs::remove(entry.path(), rm_ec)) ++removed;
    }
    if (removed > 0) log::info(log::media, "swept {} orphaned media file(s)", removed);
}

}  // namespace

WakeReceiver load_posts(AppServices& app) {
    auto [sender, receiver] = make_wake_channel();
    LoadedFile loaded;
    std::optional<fs::path> path;
    try {
        path = posts_path(app);
    } catch (const Error&) {
        loaded.source = Source::unusable;
    }
    if (path) loaded = read_posts_file(*path);
    repair_interrupted_sends(loaded.posts, static_cast<int64_t>(app.now_ms()));
    prune_old_attachments(app, loaded.posts);
    // Sweep only after a clean read: a damaged posts.json may still list files the user attached.
    if (path && (loaded.source == Source::absent || loaded.source == Source::clean))
        sweep_orphaned_media(app, loaded.posts, *path);
    PostStore& store = app.state<PostStore>();
    store.posts.lock()->items = std::move(loaded.posts);
    *store.wake.lock() = std::move(sender);
    return std::move(receiver);
}

std::unique_lock<std::shared_mutex> close_sending_gate(AppServices& app, const std::stop_token& stop) {
    // The scheduler holds the gate shared for the whole of each post: holding it exclusively
    // waits for the running ones and keeps new ones from starting.
    std::unique_lock gate(app.state<PostStore>().sending, std::defer_lock);
    while (!gate.try_lock())
        if (!sleep_unless_stopped(stop, std::chrono::milliseconds(100))) return {};
    return gate;
}

std::set<std::string> media_files_in_use(AppServices& app) {
    // A post joins the list only once it is saved; waiting for the turn of the changes sees
    // one that is being saved now with its files.
    PostStore& store = app.state<PostStore>();
    std::lock_guard turn(store.save_mutex);
    auto posts = store.posts.lock();
    return listed_media_files(posts->items);
}

}  // namespace tessaline
