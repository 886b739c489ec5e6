#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "adblock/adblock.hpp"
#include "platform/app_services.hpp"
#include "posts/post_store.hpp"
#include "columns/column_webviews.hpp"
#include "columns/navigation_policy.hpp"
#include "lib/files.hpp"
#include "lib/ids.hpp"
#include "platform/main_thread.hpp"
#include "posts/poster.hpp"
#include "posts/poster_clock.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {
namespace {

using std::chrono::milliseconds;

constexpr size_t piece_bytes = 1'048'576;
// Pieces handed to the engine and not yet run by the page. Each is about 1.4 MB of base64,
// which the engine copies twice more on its way to the page. A few keep the page busy while
// the next is read and encoded; a few more never speed it up, and a large video must never
// pile up here.
constexpr size_t pieces_in_flight = 4;
constexpr milliseconds reply_wait{5000};
constexpr milliseconds poll_pause{700};
constexpr milliseconds show_linger{5000};
constexpr double poster_width = 520, poster_height = 860;
constexpr const char* handover_failed_text = platform::main_thread_unavailable;
constexpr const char* stopped_text = "the poster was stopped";
constexpr const char* unrecorded_text = "Post was not pressed, since the press could not be recorded";

// What the view tells the run from the main thread. Shared with the engine's callbacks, which
// may come late or never; every wait of the run wakes on it.
struct PageLink {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::optional<std::string> ended;  // the document could not be loaded, or its web process ended
    SiteDialogs dialogs;               // what the pages' dialogs said; each was answered at once

    void end(std::string reason) {
        {
            std::lock_guard l(mutex);
            if (!ended) ended = std::move(reason);
        }
        cv.notify_all();
    }

    void heard(const platform::PageDialog& dialog) {
        {
            std::lock_guard l(mutex);
            dialogs.add(dialog);
        }
        cv.notify_all();
    }
};

// The scripts handed to the engine and not yet run, and the answers kept; guarded by the
// link's mutex.
struct Replies {
    explicit Replies(std::shared_ptr<PageLink> l) : link(std::move(l)) {}
    std::shared_ptr<PageLink> link;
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
    PosterDriver(AppServices& app, const PosterRun& run, PosterClock& clock) : m_app(app), m_run(run), m_clock(clock) {}

    PosterOutcome run() {
        if (auto failed = build()) return *failed;
        PosterOutcome outcome = poll();
        if (!m_dialogs_named) outcome = naming_site_dialogs(std::move(outcome), site_dialogs());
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
            // The outcome is read from the script's status: in a world of its own, the page's
            // scripts can neither forge it nor press Post through it. The DOM stays shared.
            spec.script_world = poster_world;
            spec.file_chooser = false;
            // Nobody sees a dialog here, and its page would stop until the deadline: every one is
            // answered at once, and what it said goes into the run's failure.
            spec.on_unattended_dialog = [link = m_link](const platform::PageDialog& dialog) { link->heard(dialog); };
            // The poster runs unattended: a page may only go where its network's list allows, and
            // a refused address is dropped, never handed to the browser.
            spec.on_navigation = [list](const platform::NavigationRequest& request) {
                return is_navigation_allowed(*list, request.url);
            };
            // A page that cannot load or whose process is gone will never answer: end at once.
            spec.on_load_failed = [link = m_link](const std::string& url, const std::string& error) {
                link->end(fmt::format("could not load {}: {}", url, error));
            };
            spec.on_process_ended = [link = m_link](platform::WebProcessEnd reason) {
                link->end(fmt::format("the composer's web process ended ({})", platform::web_process_end_text(reason)));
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

    // The post may be out: a status said so, or a press was sent that no status has ruled out.
    bool clicked() const { return m_seen_clicked || m_press_boot.has_value(); }
    PosterOutcome failure(std::string message) const { return PosterOutcome::failure(std::move(message), clicked()); }

    std::optional<std::string> ended() {
        std::lock_guard l(m_link->mutex);
        return m_link->ended;
    }

    SiteDialogs site_dialogs() {
        std::lock_guard l(m_link->mutex);
        return m_link->dialogs;
    }

    // Under the link's mutex: the site told or asked something before Post was pressed. Nobody
    // saw it, and its cancelled answer may have changed the composer: nothing is pressed then.
    bool spoke_before_press() const { return !clicked() && m_link->dialogs.spoke(); }

    // The failure of a run whose page spoke before Post was pressed; nullopt when it did not.
    std::optional<PosterOutcome> stopped_by_dialog() {
        std::lock_guard l(m_link->mutex);
        if (!spoke_before_press()) return std::nullopt;
        m_dialogs_named = true;
        return failure(dialog_before_press_text(m_link->dialogs));
    }

    // Hands a script to the page's poster world; its answer lands in `replies` (at `slot` when given).
    bool hand_over(const std::shared_ptr<Replies>& replies, std::string script, std::optional<size_t> slot) {
        return hand_over(replies, slot, [&](platform::WebViews::EvaluateDone done) {
            return m_app.web_views().evaluate_async(m_label, std::move(script), std::move(done), poster_world);
        });
    }

    bool hand_over(const std::shared_ptr<Replies>& replies, platform::WebViews::ScriptCall call) {
        return hand_over(replies, std::nullopt, [&](platform::WebViews::EvaluateDone done) {
            return m_app.web_views().call_async(m_label, std::move(call), std::move(done), poster_world);
        });
    }

    template <class Send>
    bool hand_over(const std::shared_ptr<Replies>& replies, std::optional<size_t> slot, Send send) {
        {
            std::lock_guard l(m_link->mutex);
            ++replies->outstanding;
        }
        bool handed = false;
        try {
            handed = send([replies, slot](Result<std::string> json) {
                auto& link = *replies->link;
                {
                    std::lock_guard l(link.mutex);
                    --replies->outstanding;
                    if (slot && *slot < replies->answers.size() && json.ok())
                        replies->answers[*slot] = std::move(json.value());
                }
                link.cv.notify_all();
            });
        } catch (const Error&) {
        }
        if (!handed) {
            std::lock_guard l(m_link->mutex);
            --replies->outstanding;
        }
        return handed;
    }

    // Waits until at most `most` scripts are outstanding, within `wait`; false when that did not
    // happen (out of time, stopped, or the page ended).
    bool drain(const std::shared_ptr<Replies>& replies, size_t most, milliseconds wait) {
        m_clock.wait(
            m_link->mutex, m_link->cv, [&] { return replies->outstanding <= most || m_link->ended.has_value(); }, wait,
            m_run.stop);
        std::lock_guard l(m_link->mutex);
        return replies->outstanding <= most && !m_link->ended;
    }

    bool drain_to(const std::shared_ptr<Replies>& replies, size_t most) { return drain(replies, most, time_left()); }

    // The answer of a script handed over alone, within the reply wait; nullopt when none came.
    std::optional<std::string> ask(std::string script) {
        auto reply = std::make_shared<Replies>(m_link);
        reply->answers.resize(1);
        if (!hand_over(reply, std::move(script), 0)) throw Error(handover_failed_text);
        if (!drain(reply, 0, reply_wait)) return std::nullopt;
        std::lock_guard l(m_link->mutex);
        return reply->answers[0];
    }

    std::optional<PosterStatus> read_status() {
        std::optional<std::string> answer = ask(status_poll_script);
        if (!answer) return std::nullopt;
        return read_poster_status(*answer);
    }

    // The pause between polls, cut short by a dialog before the press; false when it was cut
    // short by a stop or the page's end.
    bool pause() {
        m_clock.wait(
            m_link->mutex, m_link->cv, [&] { return m_link->ended.has_value() || spoke_before_press(); }, poll_pause,
            m_run.stop);
        return !m_run.stop.stop_requested() && !ended();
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
                return failure(e.what());
            }
            if (m_run.stop.stop_requested()) return failure(stopped_text);
            if (auto reason = ended()) return failure(*reason);
            // A press the page reports counts first: a dialog after it does not stop the run.
            if (status) note_press(*status);
            if (auto outcome = stopped_by_dialog()) return *outcome;
            if (status) {
                if (auto outcome = act_on(*status, last)) return *outcome;
            }
            if (last) return timeout_outcome(clicked(), m_pushed);
            if (!pause()) {
                if (m_run.stop.stop_requested()) return failure(stopped_text);
                return failure(ended().value_or(stopped_text));
            }
        }
    }

    void note_press(const PosterStatus& status) {
        // The page presses only while it is armed, never once it has failed: a failure of the
        // document the press was meant for, with no click, shows that the press never happened.
        if (m_press_boot && status.boot == *m_press_boot && status.state == "error" && !status.clicked)
            m_press_boot.reset();
        m_seen_clicked = m_seen_clicked || status.clicked;
    }

    std::optional<PosterOutcome> act_on(const PosterStatus& status, bool last) {
        if (status.state == "ready") {
            // Only a check stops short of Post; in a real run nothing was posted.
            if (m_run.check) return PosterOutcome::success(status.message);
            return failure(never_pressed_text);
        }
        if (status.state == "error") return failure(status.message);
        if (status.state == "posted") return PosterOutcome::success(status.message.empty() ? "posted" : status.message);
        // A script that presses by itself (an older rules bundle) reports its press afterwards:
        // recorded at once, so the next start does not send this target again.
        if (status.clicked && !m_recorded) {
            m_recorded = true;
            try {
                if (m_run.record_press) m_run.record_press();
            } catch (const Error&) {
                // The press is made; the outcome still carries it.
            }
        }
        if (!last && push_due(status)) {
            m_last_boot = status.boot;
            m_pushed = true;
            Push pushed = push(clicked());
            if (pushed == Push::failed) return *m_failure;
            if (m_run.stop.stop_requested()) return failure(stopped_text);
        }
        if (!last && !m_run.check && status.state == armed_state) return press(status);
        return std::nullopt;
    }

    // The page waits just before Post. The press is recorded (and on disk) first; only then is
    // the page told to press, naming its document, so a document loaded in between never
    // presses on a word meant for the one before.
    std::optional<PosterOutcome> press(const PosterStatus& status) {
        // A press whose answer never came may still be made: there is never a second one.
        if (m_press_boot) return std::nullopt;
        // A dialog during the push before it.
        if (auto outcome = stopped_by_dialog()) return outcome;
        if (!m_recorded) {
            try {
                if (m_run.record_press) m_run.record_press();
            } catch (const Error& e) {
                return failure(fmt::format("{}: {}", unrecorded_text, e.what()));
            }
            m_recorded = true;
        }
        m_press_boot = status.boot;
        std::optional<std::string> answer;
        try {
            answer = ask(press_script(status.boot));
        } catch (const Error& e) {
            // Never handed to the page: nothing was pressed.
            m_press_boot.reset();
            return failure(e.what());
        }
        // true: pressed. false: that document did not press (it was not the one named, or no
        // longer armed). No answer: the press may have been made.
        if (answer && *answer == "true") m_seen_clicked = true;
        else if (answer && *answer == "false") m_press_boot.reset();
        return std::nullopt;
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
        auto replies = std::make_shared<Replies>(m_link);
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
                // Encoded while the page still works on the pieces before it.
                auto call = receive_call(i, std::string_view(buffer.data(), static_cast<size_t>(n)));
                if (!drain_to(replies, pieces_in_flight - 1)) return Push::out_of_time;
                if (!hand_over(replies, std::move(call))) return fail(handover_failed_text, clicked_now);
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

    AppServices& m_app;
    const PosterRun& m_run;
    PosterClock& m_clock;
    std::shared_ptr<PageLink> m_link = std::make_shared<PageLink>();
    std::string m_label;
    bool m_show = false;
    int64_t m_start = 0;
    int64_t m_deadline_ms = 0;
    std::optional<std::string> m_last_boot;
    bool m_pushed = false;
    // Post was pressed, by a status's word (this only grows).
    bool m_seen_clicked = false;
    // The boot named by the press sent, until an answer or a status shows it was not made.
    std::optional<std::string> m_press_boot;
    bool m_recorded = false;
    std::optional<PosterOutcome> m_failure;
    // The outcome already says what the site's dialogs said.
    bool m_dialogs_named = false;
};

}  // namespace

PosterOutcome run_poster(AppServices& app, const PosterRun& run, PosterClock& clock) { return PosterDriver(app, run, clock).run(); }

PosterOutcome run_poster(AppServices& app, const PosterRun& run) { return run_poster(app, run, steady_poster_clock()); }

}  // namespace tessaline
