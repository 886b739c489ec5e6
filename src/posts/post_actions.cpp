/*
 * Carries out the commands on scheduled posts. Each works inside a change_posts callback on the
 * list held by PostStore, copies what it needs out of the list there, and emits updates or deletes
 * files only after the change has returned. Removal is split into take_out_posts, run inside the
 * change, and finish_removal, run after it, so files go only once the shorter list has been saved;
 * post creation uses the same pair when an edit replaces its original.
 */
#include "posts/post_actions.hpp"

#include <algorithm>

#include "platform/app_services.hpp"
#include "posts/post_store.hpp"

namespace tessaline {

namespace {

// The pointer points into the vector, so it is only good inside the change that handed the vector
// over.
ScheduledPost* find_post(std::vector<ScheduledPost>& posts, const std::string& id) {
    auto it = std::find_if(posts.begin(), posts.end(), [&](auto& p) { return p.id == id; });
    return it == posts.end() ? nullptr : &*it;
}

// Pending and posting posts are still queued; the other three statuses are finished.
bool is_finished(PostStatus status) {
    return status == PostStatus::done || status == PostStatus::failed || status == PostStatus::cancelled;
}

}  // namespace

// Returns a copy of the items, so the caller holds no lock once it has the list.
std::vector<ScheduledPost> list_posts(AppServices& app) { return app.state<PostStore>().posts.lock()->items; }

void cancel_post(AppServices& app, const std::string& id) {
    ScheduledPost post;
    change_posts(app, [&](std::vector<ScheduledPost>& posts) {
        ScheduledPost* found = find_post(posts, id);
        if (!found) throw Error("unknown post");
        if (found->status != PostStatus::pending) throw Error("only pending posts can be cancelled");
        found->status = PostStatus::cancelled;
        // Copied inside the change, so the update sent after it shows the state that was saved.
        post = *found;
        return true;
    });
    emit_post_update(app, post);
}

void retry_post(AppServices& app, const std::string& id) {
    ScheduledPost post;
    change_posts(app, [&](std::vector<ScheduledPost>& posts) {
        ScheduledPost* found = find_post(posts, id);
        if (!found) throw Error("unknown post");
        if (!is_finished(found->status)) throw Error("post is already queued");
        // Targets already posted keep their result, so a retry sends only to the others; each of
        // those goes back to pending with its message, time and uncertain flag cleared.
        for (auto& result : found->results) {
            if (result.state == TargetState::posted) continue;
            result.state = TargetState::pending;
            result.message.clear();
            result.finished_at.reset();
            result.uncertain = false;
        }
        found->status = PostStatus::pending;
        // Makes the post due now, so the scheduler woken below finds it due instead of at its old
        // time.
        found->scheduled_at = static_cast<int64_t>(app.now_ms());
        post = *found;
        return true;
    });
    emit_post_update(app, post);
    wake_scheduler(app.state<PostStore>());
}

// The media is the first matching post's; still_listed is built after the erase, so a file that a
// remaining post also names is kept. An unknown id removes nothing and leaves media empty.
TakenOut take_out_posts(std::vector<ScheduledPost>& posts, const std::string& id) {
    TakenOut taken{id, {}, {}};
    if (ScheduledPost* found = find_post(posts, id)) taken.media = found->media;
    std::erase_if(posts, [&](auto& p) { return p.id == id; });
    taken.still_listed = listed_media_files(posts);
    return taken;
}

void finish_removal(AppServices& app, const TakenOut& taken) {
    delete_unlisted_media(app, taken.media, taken.still_listed);
    emit_post_removed(app, taken.id);
}

void delete_post(AppServices& app, const std::string& id) {
    TakenOut taken;
    change_posts(app, [&](std::vector<ScheduledPost>& posts) {
        // Any post with this id being sent blocks the removal; otherwise every post with it is
        // removed.
        if (std::any_of(posts.begin(), posts.end(), [&](auto& p) { return p.id == id && p.status == PostStatus::posting; }))
            throw Error("post is being sent right now");
        taken = take_out_posts(posts, id);
        return true;
    });
    finish_removal(app, taken);
}

void clear_history(AppServices& app) {
    std::vector<ScheduledPost> removed;
    std::set<std::string> still_listed;
    change_posts(app, [&](std::vector<ScheduledPost>& posts) {
        // stable_partition keeps the queued posts at the front in their order; the finished ones,
        // from keep on, are moved out before they are erased.
        auto keep = std::stable_partition(posts.begin(), posts.end(), [](auto& p) { return !is_finished(p.status); });
        removed.assign(std::make_move_iterator(keep), std::make_move_iterator(posts.end()));
        posts.erase(keep, posts.end());
        still_listed = listed_media_files(posts);
        return true;
    });
    // Each removed post's files are deleted unless a post still in the list names them.
    for (const auto& post : removed) {
        delete_unlisted_media(app, post.media, still_listed);
        emit_post_removed(app, post.id);
    }
}

}  // namespace tessaline
