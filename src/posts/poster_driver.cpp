#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "adblock/adblock.hpp"
#include "app/app.hpp"
#include "columns/column_webviews.hpp"
#include "columns/navigation_policy.hpp"
#include "lib/files.hpp"
#include "lib/ids.hpp"
#include "posts/poster.hpp"
#include "posts/poster_clock.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {
namespace {

using std::chrono::milliseconds;

constexpr size_t piece_bytes = 1'048'576;
// Pieces handed to the engine and not yet run by the page. Each is a script of about 1.4 MB,
// which the engine copies twice more on its way to the page; the next one is only made once
// the page has run the last, so a large video never piles up here.
constexpr size_t pieces_in_flight = 1;
constexpr milliseconds reply_wait{5000};
constexpr milliseconds poll_pause{700};
constexpr milliseconds show_linger{5000};
constexpr double poster_width = 520, poster_height = 860;
constexpr const char* handover_failed_text = "main thread unavailable: the event loop has ended";
constexpr const char* stopped_text = "the poster was stopped";

// What the page owes the driver: scripts handed to the engine and not yet run, and the answers
// kept. Shared with the engine's completions, which may come late or never.
struct Replies {
    std::mutex mutex;
    std::condition_variable_any cv;
    size_t outstanding = 0;
    std::vector<std::optional<std::string>> answers;
};

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

// Reads until `buffer` holds a whole piece or the file ends; answers the byte count, or -errno.
ssize_t read_piece(int fd, std::string& buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

class PosterDriver {
public:
    PosterDriver(App& app, const PosterRun& run, PosterClock& clock) : m_app(app), m_run(run), m_clock(clock) {}

    PosterOutcome run() {
        if (auto failed = build()) return *failed;
        PosterOutcome outcome = poll();
        if (m_show) m_clock.sleep(show_linger, m_run.stop);
        // A stopped run leaves the view to its desktop, which may be waiting on this thread.
        if (!m_run.stop.stop_requested()) {
            try {
                m_app.web_views().close(m_label);
            } catch (const Error&) {
            }
        }
        return outcome;
    }

private:
    enum class Push { done, failed, out_of_time };

    std::optional<PosterOutcome> build() {
        platform::WebViewSpec spec;
        try {
            ColumnSite site = column_site(m_app, m_run.target.platform);
            spec.url = composer_url(site.default_url, m_run.target.platform, m_run.text);
            auto list = std::make_shared<const NavigationAllowList>(std::move(site.allow_list));
            m_label = "post-" + new_id();
            spec.label = m_label;
            spec.user_agent = user_agent_string(poster_user_agent(m_run.target));
            RulesSnapshotPtr rules = current_rules(m_app);
            std::string config = poster_config(m_label, m_run.text, m_run.media, m_run.target.platform, m_run.check);
            spec.init_scripts = {poster_init_script(config, rules_file(*rules, "injections/poster.js"))};
            // The poster runs unattended: a page may only go where its network's list allows, and
            // a refused address is dropped, never handed to the browser.
            spec.on_navigation = [list](const platform::NavigationRequest& request) {
                return is_navigation_allowed(*list, request.url);
            };
            apply_profile(m_app, spec, m_run.target.profile);
            m_show = std::getenv(show_poster_variable) != nullptr;
            main_window(m_app);
            if (m_show) {
                spec.host = platform::WebViewHost::main_window;
                spec.bounds = {0, 44, poster_width, poster_height};
            } else {
                spec.host = platform::WebViewHost::offscreen;
                spec.bounds = {0, 0, poster_width, poster_height};
            }
            spec.throttle_hidden_timers = false;
            // The filter must be in the view before its first load.
            apply_adblock(m_app, spec);
            m_app.web_views().create(std::move(spec));
        } catch (const Error& e) {
            return PosterOutcome::failure(e.what(), false);
        }
        m_deadline_ms = static_cast<int64_t>(poster_deadline_seconds(m_run.media)) * 1000;
        m_start = m_clock.now_ms();
        return std::nullopt;
    }

    bool past_deadline() { return m_clock.now_ms() - m_start > m_deadline_ms; }
    milliseconds time_left() { return milliseconds(std::max<int64_t>(0, m_start + m_deadline_ms - m_clock.now_ms())); }

    // Hands a script to the page; its answer lands in `replies` (at `slot` when given).
    bool hand_over(const std::shared_ptr<Replies>& replies, std::string script, std::optional<size_t> slot) {
        {
            std::lock_guard l(replies->mutex);
            ++replies->outstanding;
        }
        bool handed = false;
        try {
            handed = m_app.web_views().evaluate_async(
                m_label, std::move(script), [replies, slot](std::optional<std::string> json, std::string) {
                    {
                        std::lock_guard l(replies->mutex);
                        --replies->outstanding;
                        if (slot && *slot < replies->answers.size()) replies->answers[*slot] = std::move(json);
                    }
                    replies->cv.notify_all();
                });
        } catch (const Error&) {
        }
        if (!handed) {
            std::lock_guard l(replies->mutex);
            --replies->outstanding;
        }
        return handed;
    }

    // Waits until at most `most` scripts are outstanding; false when the run is out of time.
    bool drain_to(const std::shared_ptr<Replies>& replies, size_t most) {
        return m_clock.wait(
            replies->mutex, replies->cv, [&] { return replies->outstanding <= most; }, time_left(), m_run.stop);
    }

    std::optional<PosterStatus> read_status() {
        auto reply = std::make_shared<Replies>();
        reply->answers.resize(1);
        if (!hand_over(reply, status_poll_script, 0)) throw Error(handover_failed_text);
        if (!drain_to_within(reply, reply_wait)) return std::nullopt;
        std::lock_guard l(reply->mutex);
        if (!reply->answers[0]) return std::nullopt;
        return read_poster_status(*reply->answers[0]);
    }

    bool drain_to_within(const std::shared_ptr<Replies>& replies, milliseconds wait) {
        return m_clock.wait(replies->mutex, replies->cv, [&] { return replies->outstanding == 0; }, wait, m_run.stop);
    }

    PosterOutcome poll() {
        for (;;) {
            // Past the deadline the status is still read once, so a click in the last moments
            // counts as uncertain and a late confirmation as a success.
            bool last = past_deadline();
            std::optional<PosterStatus> status;
            try {
                status = read_status();
            } catch (const Error& e) {
                return PosterOutcome::failure(e.what(), m_clicked);
            }
            if (m_run.stop.stop_requested()) return PosterOutcome::failure(stopped_text, m_clicked);
            if (status) {
                bool clicked_now = m_clicked || status->clicked;
                if (status->state == "ready") return PosterOutcome::success(status->message);
                if (status->state == "error") return PosterOutcome::failure(status->message, clicked_now);
                if (status->state == "posted")
                    return PosterOutcome::success(status->message.empty() ? "posted" : status->message);
                if (clicked_now && !m_clicked && m_run.on_clicked) m_run.on_clicked();
                if (!last && push_due(*status)) {
                    m_last_boot = status->boot;
                    m_pushed = true;
                    Push pushed = push(clicked_now);
                    if (pushed == Push::failed) return *m_failure;
                    if (m_run.stop.stop_requested()) return PosterOutcome::failure(stopped_text, clicked_now);
                }
                m_clicked = clicked_now;
            }
            if (last) return timeout_outcome(m_clicked, m_pushed);
            if (!m_clock.sleep(poll_pause, m_run.stop)) return PosterOutcome::failure(stopped_text, m_clicked);
        }
    }

    bool push_due(const PosterStatus& status) const {
        return !m_run.media.empty() && status.composer && (!m_last_boot || *m_last_boot != status.boot);
    }

    Push fail(std::string message, bool clicked) {
        m_failure = PosterOutcome::failure(std::move(message), clicked);
        return Push::failed;
    }

    // Streams every attachment into the page, in order, a piece at a time.
    Push push(bool clicked_now) {
        auto replies = std::make_shared<Replies>();
        std::string buffer(piece_bytes, '\0');
        for (size_t i = 0; i < m_run.media.size(); ++i) {
            const MediaAttachment& media = m_run.media[i];
            fs::path path;
            try {
                path = media_file_path(m_app, media);
            } catch (const Error& e) {
                return fail(e.what(), clicked_now);
            }
            int fd;
            try {
                fd = open_media_file(path, media, media.size);
            } catch (const Error& e) {
                return fail(e.what(), clicked_now);
            }
            FileCloser closer{fd};
            uint64_t total = 0;
            for (;;) {
                ssize_t n = read_piece(fd, buffer);
                if (n < 0) return fail(fmt::format("`{}`: {}", media.name, os_error_text(static_cast<int>(-n))), clicked_now);
                if (n == 0) break;
                total += static_cast<uint64_t>(n);
                if (!drain_to(replies, pieces_in_flight - 1)) return Push::out_of_time;
                std::string script = receive_script(i, std::string_view(buffer.data(), static_cast<size_t>(n)));
                if (!hand_over(replies, std::move(script), std::nullopt)) return fail(handover_failed_text, clicked_now);
                if (static_cast<size_t>(n) < piece_bytes) break;
            }
            // The page refuses a file whose size is not the announced one, so a file changed on
            // disk could never be attached; say so instead of waiting for the deadline.
            if (total != media.size)
                return fail(fmt::format("`{}`: the file holds {} bytes, not the {} it was attached with", media.name,
                                        total, media.size),
                            clicked_now);
            if (!hand_over(replies, finish_script(i), std::nullopt)) return fail(handover_failed_text, clicked_now);
        }
        // A document that loaded during the push holds only the tail of a file, which its
        // `finish` drops; that document has a new boot, so it is given everything again.
        return drain_to(replies, 0) ? Push::done : Push::out_of_time;
    }

    App& m_app;
    const PosterRun& m_run;
    PosterClock& m_clock;
    std::string m_label;
    bool m_show = false;
    int64_t m_start = 0;
    int64_t m_deadline_ms = 0;
    std::optional<std::string> m_last_boot;
    bool m_pushed = false;
    bool m_clicked = false;
    std::optional<PosterOutcome> m_failure;
};

}  // namespace

PosterOutcome run_poster(App& app, const PosterRun& run, PosterClock& clock) { return PosterDriver(app, run, clock).run(); }

PosterOutcome run_poster(App& app, const PosterRun& run) { return run_poster(app, run, steady_poster_clock()); }

}  // namespace tessaline
