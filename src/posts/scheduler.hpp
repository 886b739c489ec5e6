#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "posts/post.hpp"
#include "posts/poster.hpp"
#include "posts/wake_channel.hpp"

namespace tessaline {

class AppServices;

struct SchedulerOptions {
    Poster poster;  // empty: run_poster
    // Waits for a wake-up at most `timeout` (nullopt: without a limit). Empty: the channel's own wait.
    std::function<WakeReceiver::Wait(WakeReceiver&, std::optional<std::chrono::milliseconds> timeout,
                                     const std::stop_token&)>
        wait;
};

// Longest single wait between two looks at the posts.
inline constexpr int64_t scheduler_longest_wait_ms = 60'000;
// A post claimed more than this after its time is marked as sent late.
inline constexpr int64_t late_after_ms = 300'000;

// The body of `tessaline-scheduler`: publishes the stored posts as they fall due, one post and
// one target at a time. Returns when every sender of the wake channel is gone or on a stop.
void run_scheduler(AppServices& app, WakeReceiver& wake, const std::stop_token& stop, const SchedulerOptions& options = {});

// Starts `tessaline-scheduler`, owned by the posts state. Throws Error("failed to start the
// scheduler thread: ...") when the system refuses a thread.
void start_scheduler(AppServices& app, WakeReceiver wake, SchedulerOptions options = {});

// The display names of the results that satisfy `which`, in result order.
std::vector<std::string> target_names(const std::vector<TargetResult>& results,
                                      const std::function<bool(const TargetResult&)>& which);
// "", "A", "A and B", "A, B and C".
std::string join_names(const std::vector<std::string>& names);

struct Notification {
    std::string title;
    std::string body;

    bool operator==(const Notification&) const = default;
};
// What the desktop is told about a post that finished done or failed.
Notification post_notification(const ScheduledPost& post);

}  // namespace tessaline
