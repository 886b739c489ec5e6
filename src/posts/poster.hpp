#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "platform/web_views.hpp"
#include "posts/post.hpp"

namespace tessaline {

class AppServices;
class PosterClock;

// Why one poster run failed; `clicked`: Post had been pressed, so the post may be out.
struct PostFailure {
    std::string message;
    bool clicked = false;

    bool operator==(const PostFailure&) const = default;
};

// The end of one poster run: the page's success text, or a failure.
class PosterOutcome {
public:
    static PosterOutcome success(std::string text) { return PosterOutcome(std::move(text)); }
    static PosterOutcome failure(std::string message, bool clicked) {
        return PosterOutcome(PostFailure{std::move(message), clicked});
    }

    bool ok() const { return std::holds_alternative<std::string>(m_value); }
    const std::string& text() const { return std::get<std::string>(m_value); }
    const PostFailure& failure() const { return std::get<PostFailure>(m_value); }
    // The success text or the failure's message.
    const std::string& message() const { return ok() ? text() : failure().message; }

    bool operator==(const PosterOutcome&) const = default;

private:
    explicit PosterOutcome(std::variant<std::string, PostFailure> value) : m_value(std::move(value)) {}
    std::variant<std::string, PostFailure> m_value;
};

// The log form: Ok("text") or Err(PostFailure { message: "text", clicked: false }).
std::string debug_form(const PosterOutcome& outcome);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// What the page reports at each poll (the fields the driver reads).
struct PosterStatus {
    std::string state;
    std::string message;
    bool composer = false;
    std::string boot;
    bool clicked = false;

    bool operator==(const PosterStatus&) const = default;
};

// Reads a status reply strictly: an object with `state`, each known key at most once and of
// its type. A reply that is a JSON string is read again from its content. nullopt otherwise.
std::optional<PosterStatus> read_poster_status(std::string_view reply);

// The application/x-www-form-urlencoded form of a text: letters, digits and "*-._" stay, a
// space becomes "+", every other byte is percent-encoded.
std::string form_urlencode(std::string_view text);

// The network's composer on the scheme and host of `default_url`, with the text in the address
// where the network takes it there. Throws Error with the parser's text.
std::string composer_url(std::string_view default_url, Platform platform, std::string_view text);

// The identity the poster presents: mobile only for X, Threads and Facebook targets that ask for it.
UserAgentMode poster_user_agent(const PostTarget& target);

// The object bound to QZ_CONFIG, compact with its keys sorted.
std::string poster_config(const std::string& label, const std::string& text, const std::vector<MediaAttachment>& media,
                          Platform platform, bool check);
// The document-start script: the config, then the poster script, inside one strict function.
std::string poster_init_script(std::string_view config_json, std::string_view poster_script);

// 75 s, plus 5 s per started MiB of attachments, at most 4,450 s.
uint64_t poster_deadline_seconds(const std::vector<MediaAttachment>& media);

// The script world the poster script lives in: the page's own scripts cannot reach its status.
inline constexpr const char* poster_world = "tessaline-poster";

inline constexpr const char* status_poll_script = "window.__qzPoster ? window.__qzPoster.status : null";
// Hands one piece of raw bytes to the page's `receive` as base64, encoded in place. The piece
// goes as the call's argument, not inside a script: the engine parses no 1.4 MB literal.
platform::WebViews::ScriptCall receive_call(size_t index, std::string_view piece);
std::string finish_script(size_t index);
// Tells the document whose status carried `boot` to press Post; answers true once it has.
std::string press_script(std::string_view boot);

// The page has stopped just before Post and waits for the word to press it.
inline constexpr const char* armed_state = "armed";
inline constexpr const char* never_pressed_text = "the composer was ready but Post was never pressed";

inline constexpr const char* timeout_clicked_text = "Post was pressed but the site never confirmed";
inline constexpr const char* timeout_no_composer_text =
    "timed out waiting for the site's composer (not logged in, or selectors changed?)";
inline constexpr const char* timeout_attachments_text = "timed out while the site was taking the attachments";

// The time-out outcome of a run that has (or has not) seen Post pressed or pushed anything.
PosterOutcome timeout_outcome(bool clicked, bool pushed);

// What the site's own dialogs said during one run (every one was answered at once), as the
// run's errors name it: each text once, on one line and cut short, the first few of them.
class SiteDialogs {
public:
    void add(const platform::PageDialog& dialog);
    bool empty() const { return m_named.empty(); }
    // A dialog other than the question before leaving a page: the site told or asked the user
    // something, which nobody saw.
    bool spoke() const { return m_spoke; }
    // `the site showed "A", "B" and "C"`, `... and more` past three; an empty text is named by
    // its kind (`an empty alert`). Empty when no dialog came.
    std::string text() const;

private:
    std::vector<platform::PageDialog> m_named;
    bool m_more = false;
    bool m_spoke = false;
};

// A failure with what the dialogs said after its own message; any other outcome as it is.
PosterOutcome naming_site_dialogs(PosterOutcome outcome, const SiteDialogs& dialogs);
// The failure of a run whose page showed a dialog before Post was pressed.
std::string dialog_before_press_text(const SiteDialogs& dialogs);

// One run of the poster, as the scheduler and the target checks ask for it.
struct PosterRun {
    std::string text;
    std::vector<MediaAttachment> media;
    PostTarget target;
    bool check = false;
    // Records that Post is pressed, on the caller's thread: before the page is told to press,
    // and at once when a page reports a press it never asked for. Throws Error when the record
    // could not be kept; then the page is not told to press. Called at most once per run.
    std::function<void()> record_press;
    // A stop ends the run early with a failure; the caller is going away.
    std::stop_token stop;
};

using Poster = std::function<PosterOutcome(AppServices&, const PosterRun&)>;

// Publishes one post to one target through the network's composer in a hidden web view, and
// blocks the calling thread (never the main thread) until the outcome.
PosterOutcome run_poster(AppServices& app, const PosterRun& run);
PosterOutcome run_poster(AppServices& app, const PosterRun& run, PosterClock& clock);

inline constexpr const char* show_poster_variable = "TESSALINE_SHOW_POSTER";

}  // namespace tessaline
