#include "posts/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "platform/app_services.hpp"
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

int64_t clock_now(AppServices& app) {
    uint64_t now = app.now_ms();
    return now > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(now);
}

ScheduledPost* find_post(std::vector<ScheduledPost>& posts, const std::string& id) {
    auto it = std::find_if(posts.begin(), posts.end(), [&](const auto& p) { return p.id == id; });
    return it == posts.end() ? nullptr : &*it;
}

// The first 90 code points of the trimmed text, with "…" when that cut something off.
std::string notification_excerpt(std::string_view text) {
    return cut_code_points(trim_unicode_white_space(text), body_code_points);
}

class Scheduler {
public:
    Scheduler(AppServices& app, WakeReceiver& wake, const std::stop_token& stop, const SchedulerOptions& options)
        : m_app(app), m_store(app.state<PostStore>()), m_wake(wake), m_stop(stop), m_options(options) {}

    void run() {
        bool back_off = false;
        for (;;) {
            WakeReceiver::Wait woke = wait_for_work(back_off);
            if (woke == WakeReceiver::Wait::disconnected || woke == WakeReceiver::Wait::stopped) return;
            back_off = false;
            for (;;) {
                // Held for the whole of one post, so a relaunch after an update never cuts one off.
                std::shared_lock gate(m_store.sending, std::defer_lock);
                if (!take_gate(gate)) return;
                Sent sent = send_next_due_post();
                if (sent == Sent::none_due) break;
                // The due post is still due: looking again at once would only fail again.
                if (sent == Sent::claim_unsaved) {
                    back_off = true;
                    break;
                }
            }
            if (m_stop.stop_requested()) return;
        }
    }

private:
    enum class Sent { none_due, sent, claim_unsaved };

    // A relaunch holds the gate while it replaces the program; a stop ends the wait.
    bool take_gate(std::shared_lock<std::shared_mutex>& gate) {
        while (!gate.try_lock())
            if (!sleep_unless_stopped(m_stop, std::chrono::milliseconds(100))) return false;
        return !m_stop.stop_requested();
    }

    // Phase 1: sleep until the earliest pending post is due, a minute at most, or a wake-up.
    // After a claim that could not be saved, a minute or a wake-up, whatever is due.
    WakeReceiver::Wait wait_for_work(bool back_off) {
        std::optional<std::chrono::milliseconds> timeout;
        try {
            auto posts = m_store.posts.lock();
            std::optional<int64_t> earliest;
            for (const auto& p : posts->items)
                if (p.status == PostStatus::pending && (!earliest || p.scheduled_at < *earliest)) earliest = p.scheduled_at;
            int64_t now = clock_now(m_app);
            if (earliest) {
                int64_t wait = std::clamp<int64_t>(saturating_difference(*earliest, now), 0, scheduler_longest_wait_ms);
                if (back_off) wait = scheduler_longest_wait_ms;
                timeout = std::chrono::milliseconds(wait);
            }
        } catch (const Error&) {
            // Poisoned: nothing can be read; only a wake-up makes a new look worth it.
        }
        if (m_options.wait) return m_options.wait(m_wake, timeout, m_stop);
        return m_wake.wait_for(timeout, m_stop);
    }

    enum class Recorded { no, in_memory_only, on_disk };

    // Records a step of the run in the post with `id` and tells the page. A step that cannot
    // be saved stays in memory all the same: it records what happened on the network, which a
    // retry must never repeat; the page is told of the failed save. `no` when the lock is
    // poisoned or the post is gone.
    template <class F>
    Recorded change_post(const std::string& id, F&& change) {
        ScheduledPost post;
        Recorded recorded = Recorded::on_disk;
        try {
            bool changed = change_posts(
                m_app,
                [&](std::vector<ScheduledPost>& posts) {
                    ScheduledPost* found = find_post(posts, id);
                    if (!found || !change(*found)) return false;
                    post = *found;
                    return true;
                },
                Unsaved::kept);
            if (!changed) return Recorded::no;
        } catch (const PostsNotSaved& e) {
            log::warn(log::posts, "saving posts.json failed: {}", e.what());
            recorded = Recorded::in_memory_only;
        } catch (const Error&) {
            return Recorded::no;
        }
        emit_post_update(m_app, post);
        return recorded;
    }

    // Phase 2, one post: claim the earliest due one and send it.
    Sent send_next_due_post() {
        int64_t now = clock_now(m_app);
        std::string id;
        ScheduledPost claimed;
        try {
            bool found_due = change_posts(m_app, [&](std::vector<ScheduledPost>& posts) {
                ScheduledPost* due = nullptr;
                for (auto& p : posts)
                    if (p.status == PostStatus::pending && p.scheduled_at <= now && (!due || p.scheduled_at < due->scheduled_at))
                        due = &p;
                if (!due) return false;
                due->status = PostStatus::posting;
                id = due->id;
                claimed = *due;
                return true;
            });
            if (!found_due) return Sent::none_due;
        } catch (const PostsNotSaved& e) {
            // Nothing is sent that is not on disk as being sent: the post stays pending, and the
            // page is told why it does not go out.
            log::warn(log::posts, "saving posts.json failed, post not sent: {}", e.what());
            return Sent::claim_unsaved;
        } catch (const Error&) {
            return Sent::none_due;
        }
        emit_post_update(m_app, claimed);

        std::optional<ScheduledPost> snapshot;
        try {
            auto posts = m_store.posts.lock();
            if (ScheduledPost* found = find_post(posts->items, id)) snapshot = *found;
        } catch (const Error&) {
        }
        if (!snapshot) return Sent::sent;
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
            if (m_stop.stop_requested()) return Sent::none_due;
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
        return Sent::sent;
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

    // Marks the target as pressed and saves the list; throws Error, with nothing changed, when
    // the mark is not on disk.
    void record_press(const std::string& id, size_t index) {
        ScheduledPost post;
        try {
            change_posts(m_app, [&](std::vector<ScheduledPost>& posts) {
                ScheduledPost* found = find_post(posts, id);
                if (!found || index >= found->results.size()) throw Error("the post is no longer there");
                found->results[index].uncertain = true;
                post = *found;
                return true;
            });
        } catch (const PostsNotSaved& e) {
            log::warn(log::posts, "saving posts.json failed: {}", e.what());
            throw;
        }
        emit_post_update(m_app, post);
    }

    void finish(const std::string& id) {
        ScheduledPost post;
        Recorded finished = change_post(id, [&](ScheduledPost& p) {
            bool all_posted = std::all_of(p.results.begin(), p.results.end(),
                                          [](const auto& r) { return r.state == TargetState::posted; });
            p.status = all_posted ? PostStatus::done : PostStatus::failed;
            post = p;
            return true;
        });
        if (finished == Recorded::no) return;
        // What happened on the networks is told even when the disk would not take it.
        Notification note = post_notification(post);
        try {
            m_app.notifier().notify(note.title, note.body);
        } catch (const std::exception& e) {
            log::warn(log::posts, "notification failed: {}", e.what());
        }
    }

    AppServices& m_app;
    PostStore& m_store;
    WakeReceiver& m_wake;
    const std::stop_token& m_stop;
    const SchedulerOptions& m_options;
};

}  // namespace

void run_scheduler(AppServices& app, WakeReceiver& wake, const std::stop_token& stop, const SchedulerOptions& options) {
    Scheduler(app, wake, stop, options).run();
}

void start_scheduler(AppServices& app, WakeReceiver wake, SchedulerOptions options) {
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
