#include "posts/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "app/app.hpp"
#include "lib/guarded.hpp"
#include "lib/log.hpp"
#include "lib/unicode.hpp"
#include "posts/post_store.hpp"

namespace tessaline {
namespace {

constexpr size_t body_code_points = 90;

// Stored times come from a file the user may edit: differences saturate instead of wrapping.
int64_t saturating_difference(int64_t a, int64_t b) {
    int64_t out;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

int64_t clock_now(App& app) {
    uint64_t now = app.now_ms();
    return now > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(now);
}

ScheduledPost* find_post(PostList& list, const std::string& id) {
    auto it = std::find_if(list.items.begin(), list.items.end(), [&](const auto& p) { return p.id == id; });
    return it == list.items.end() ? nullptr : &*it;
}

// The first 90 code points of the trimmed text, with "…" when that cut something off.
std::string notification_excerpt(std::string_view text) {
    text = trim_unicode_white_space(text);
    size_t pos = 0;
    for (size_t n = 0; n < body_code_points && pos < text.size(); ++n) next_code_point(text, pos);
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "…";
}

class Scheduler {
public:
    Scheduler(App& app, WakeReceiver& wake, const std::stop_token& stop, const SchedulerOptions& options)
        : m_app(app), m_store(app.state<PostStore>()), m_wake(wake), m_stop(stop), m_options(options) {}

    void run() {
        for (;;) {
            WakeReceiver::Wait woke = wait_for_work();
            if (woke == WakeReceiver::Wait::disconnected || woke == WakeReceiver::Wait::stopped) return;
            for (;;) {
                // Held for the whole of one post, so a relaunch after an update never cuts one off.
                std::shared_lock gate(m_store.sending, std::defer_lock);
                if (!take_gate(gate)) return;
                if (!send_next_due_post()) break;
            }
            if (m_stop.stop_requested()) return;
        }
    }

private:
    // A relaunch holds the gate while it replaces the program; a stop ends the wait.
    bool take_gate(std::shared_lock<std::shared_mutex>& gate) {
        while (!gate.try_lock())
            if (!sleep_unless_stopped(m_stop, std::chrono::milliseconds(100))) return false;
        return !m_stop.stop_requested();
    }

    // Phase 1: sleep until the earliest pending post is due, a minute at most, or a wake-up.
    WakeReceiver::Wait wait_for_work() {
        std::optional<std::chrono::milliseconds> timeout;
        try {
            auto posts = m_store.posts.lock();
            std::optional<int64_t> earliest;
            for (const auto& p : posts->items)
                if (p.status == PostStatus::pending && (!earliest || p.scheduled_at < *earliest)) earliest = p.scheduled_at;
            int64_t now = clock_now(m_app);
            if (earliest) {
                int64_t wait = std::clamp<int64_t>(saturating_difference(*earliest, now), 0, scheduler_longest_wait_ms);
                timeout = std::chrono::milliseconds(wait);
            }
        } catch (const Error&) {
            // Poisoned: nothing can be read; only a wake-up makes a new look worth it.
        }
        if (m_options.wait) return m_options.wait(m_wake, timeout, m_stop);
        return m_wake.wait_for(timeout, m_stop);
    }

    // Saves a copy and tells the page; false when the save failed (then nothing is sent).
    bool save_and_emit(const PostsCopy& copy, const ScheduledPost& post) {
        try {
            save_posts(m_app, copy);
        } catch (const Error& e) {
            log::warn(log::posts, "saving posts.json failed: {}", e.what());
            return false;
        }
        emit_post_update(m_app, post);
        return true;
    }

    // Changes the post with `id` under the lock, then saves and emits it. False when the lock
    // is poisoned, the post is gone or the save failed.
    template <class F>
    bool change_post(const std::string& id, F&& change) {
        ScheduledPost post;
        PostsCopy copy;
        try {
            auto posts = m_store.posts.lock();
            ScheduledPost* found = find_post(*posts, id);
            if (!found || !change(*found)) return false;
            post = *found;
            copy = copy_for_saving(*posts);
        } catch (const Error&) {
            return false;
        }
        return save_and_emit(copy, post);
    }

    // Phase 2, one post: claim the earliest due one and send it. False when none is due.
    bool send_next_due_post() {
        int64_t now = clock_now(m_app);
        std::string id;
        ScheduledPost claimed;
        PostsCopy copy;
        try {
            auto posts = m_store.posts.lock();
            ScheduledPost* due = nullptr;
            for (auto& p : posts->items)
                if (p.status == PostStatus::pending && p.scheduled_at <= now && (!due || p.scheduled_at < due->scheduled_at))
                    due = &p;
            if (!due) return false;
            due->status = PostStatus::posting;
            id = due->id;
            claimed = *due;
            copy = copy_for_saving(*posts);
        } catch (const Error&) {
            return false;
        }
        // Unsaved, the claim stays in memory only; the next start puts the post back to pending.
        if (!save_and_emit(copy, claimed)) return false;

        std::optional<ScheduledPost> snapshot;
        try {
            auto posts = m_store.posts.lock();
            if (ScheduledPost* found = find_post(*posts, id)) snapshot = *found;
        } catch (const Error&) {
        }
        if (!snapshot) return true;
        int64_t lateness = saturating_difference(clock_now(m_app), snapshot->scheduled_at);

        for (size_t i = 0; i < snapshot->results.size(); ++i) {
            const TargetResult& result = snapshot->results[i];
            if (result.state != TargetState::pending) continue;
            change_post(id, [&](ScheduledPost& p) {
                if (i >= p.results.size()) return false;
                p.results[i].state = TargetState::posting;
                return true;
            });
            PosterOutcome outcome = run_target(*snapshot, i);
            // Stopped mid-run: the post stays posting and the next start repairs it.
            if (m_stop.stop_requested()) return false;
            log::info(log::posts, "post {} → {} ({}): {}", id, platform_info(result.target.platform).name,
                      result.target.profile, debug_form(outcome));
            int64_t finished = clock_now(m_app);
            change_post(id, [&](ScheduledPost& p) {
                if (i >= p.results.size()) return false;
                TargetResult& r = p.results[i];
                r.finished_at = finished;
                if (outcome.ok()) {
                    r.state = TargetState::posted;
                    r.message = lateness > late_after_ms ? fmt::format("{} (sent late)", outcome.text()) : outcome.text();
                    r.uncertain = false;
                } else {
                    r.state = TargetState::failed;
                    r.message = outcome.failure().message;
                    r.uncertain = outcome.failure().clicked;
                }
                return true;
            });
        }
        finish(id);
        return true;
    }

    PosterOutcome run_target(const ScheduledPost& snapshot, size_t index) {
        const TargetResult& result = snapshot.results[index];
        PosterRun run;
        run.text = result.text.value_or(snapshot.text);
        run.media = snapshot.media;
        run.target = result.target;
        run.check = false;
        run.stop = m_stop;
        // On disk before Post is pressed: should the program end at any moment after, the next
        // start does not send this target again.
        run.record_press = [this, id = snapshot.id, index] { record_press(id, index); };
        if (m_options.poster) return m_options.poster(m_app, run);
        return run_poster(m_app, run);
    }

    // Marks the target as pressed and saves the list; throws Error, with the change taken back,
    // when the mark is not on disk.
    void record_press(const std::string& id, size_t index) {
        ScheduledPost post;
        PostsCopy copy;
        bool was_uncertain = false;
        {
            auto posts = m_store.posts.lock();
            ScheduledPost* found = find_post(*posts, id);
            if (!found || index >= found->results.size()) throw Error("the post is no longer there");
            was_uncertain = std::exchange(found->results[index].uncertain, true);
            post = *found;
            copy = copy_for_saving(*posts);
        }
        try {
            save_posts(m_app, copy);
        } catch (const Error& e) {
            log::warn(log::posts, "saving posts.json failed: {}", e.what());
            try {
                auto posts = m_store.posts.lock();
                if (ScheduledPost* found = find_post(*posts, id); found && index < found->results.size())
                    found->results[index].uncertain = was_uncertain;
            } catch (const Error&) {
            }
            throw;
        }
        emit_post_update(m_app, post);
    }

    void finish(const std::string& id) {
        ScheduledPost post;
        PostsCopy copy;
        try {
            auto posts = m_store.posts.lock();
            ScheduledPost* found = find_post(*posts, id);
            if (!found) return;
            bool all_posted = std::all_of(found->results.begin(), found->results.end(),
                                          [](const auto& r) { return r.state == TargetState::posted; });
            found->status = all_posted ? PostStatus::done : PostStatus::failed;
            post = *found;
            copy = copy_for_saving(*posts);
        } catch (const Error&) {
            return;
        }
        if (!save_and_emit(copy, post)) return;
        Notification note = post_notification(post);
        try {
            m_app.notifier().notify(note.title, note.body);
        } catch (const std::exception& e) {
            log::warn(log::posts, "notification failed: {}", e.what());
        }
    }

    App& m_app;
    PostStore& m_store;
    WakeReceiver& m_wake;
    const std::stop_token& m_stop;
    const SchedulerOptions& m_options;
};

}  // namespace

void run_scheduler(App& app, WakeReceiver& wake, const std::stop_token& stop, const SchedulerOptions& options) {
    Scheduler(app, wake, stop, options).run();
}

void start_scheduler(App& app, WakeReceiver wake, SchedulerOptions options) {
    auto receiver = std::make_shared<WakeReceiver>(std::move(wake));
    auto body = [&app, receiver, options = std::move(options)](std::stop_token stop) {
        try {
            contain_failure([&] { run_scheduler(app, *receiver, stop, options); });
        } catch (const std::exception& e) {
            log::error(log::posts, "the scheduler stopped: {}", e.what());
        }
    };
    try {
        app.state<PostStore>().scheduler = OwnedThread("tessaline-scheduler", std::move(body));
    } catch (const std::system_error& e) {
        throw Error(fmt::format("failed to start the scheduler thread: {}", e.what()));
    }
}

std::vector<std::string> target_names(const std::vector<TargetResult>& results,
                                      const std::function<bool(const TargetResult&)>& which) {
    std::vector<std::string> names;
    for (const auto& r : results)
        if (which(r)) names.push_back(platform_info(r.target.platform).name);
    return names;
}

std::string join_names(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string out = names.front();
    for (size_t i = 1; i < names.size(); ++i) out += (i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

Notification post_notification(const ScheduledPost& post) {
    auto posted = [](const TargetResult& r) { return r.state == TargetState::posted; };
    if (post.status == PostStatus::done) {
        std::string body = notification_excerpt(post.text);
        if (body.empty()) body = fmt::format("{} attachment(s)", post.media.size());
        return {fmt::format("Posted to {}", join_names(target_names(post.results, posted))), body};
    }
    size_t failed = 0;
    std::string body;
    for (const auto& r : post.results) {
        if (r.state != TargetState::failed) continue;
        if (failed++) body += "\n";
        const std::string& name = platform_info(r.target.platform).name;
        body += r.uncertain
                    ? fmt::format("{}: Post was pressed but the site did not confirm — check the column before retrying", name)
                    : fmt::format("{}: {}", name, r.message);
    }
    std::vector<std::string> names = target_names(post.results, posted);
    if (!names.empty()) body += fmt::format("\nPosted to {}", join_names(names));
    return {fmt::format("{} of {} targets failed", failed, post.results.size()), body};
}

}  // namespace tessaline
