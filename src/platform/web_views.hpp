#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.hpp"
#include "lib/result.hpp"

namespace tessaline::platform {

// A page load's steps: it starts, its document comes in (committed: the server answered and the
// view shows the new page), and it finishes, also when it failed or was cut short.
enum class PageLoadState { started, committed, finished };

// Why a view's web process ended under it.
enum class WebProcessEnd { crashed, out_of_memory, ended_by_program };
// "crashed", "out of memory", "ended by the program".
const char* web_process_end_text(WebProcessEnd reason);

// A script world's name: 1 to 64 ASCII letters, digits, "-" and "_". Throws Error otherwise.
void check_script_world(const std::string& world);

struct NavigationRequest {
    std::string url;
    bool main_frame = true;  // false: an embedded frame of the page
    bool new_window = false;  // target=_blank, window.open
    bool user_gesture = false;
    // The user's press or key on the view that the engine's gesture came from: unique in the
    // program and growing, so that what a page does for one click happens once. 0: none is known.
    uint64_t user_action = 0;
};

struct LogicalRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct PhysicalSize {
    uint32_t width = 0, height = 0;
};

// One view's place in a placement: its box on the shell page, in CSS pixels, which are logical
// pixels of the window `main`.
struct ViewPlacement {
    std::string label;
    LogicalRect box;
    bool visible = false;  // false: hidden wherever its box is
};

// Several views placed in one job on the main thread, so that nothing else that touches the
// views (a `hide` of every column, say) can land between two of its steps.
struct PlacementRequest {
    std::vector<ViewPlacement> views;
    double viewport_height = 0;  // the shell page's inner height: the shell view may reach below it
    bool window = true;          // false: there is no window `main`, and the scale is 1
    // Read once, on the main thread, before any view is touched: true hides every listed view.
    std::function<bool()> hidden;
};

// How far the shell view reaches below the page's inner height, in whole logical pixels, never
// negative; halves round up.
double shell_offset(double physical_height, double scale, double viewport_height);

// The dialogs a page's scripts can raise: alert, confirm, prompt, and the question a page asks
// before it is left (beforeunload).
enum class PageDialogKind { alert, confirm, prompt, leave };
// "alert", "confirm", "prompt", "leave box".
const char* page_dialog_kind_text(PageDialogKind kind);

struct PageDialog {
    PageDialogKind kind = PageDialogKind::alert;
    std::string text;  // the page's text, as the engine gives it

    bool operator==(const PageDialog&) const = default;
};

// Where a child web view lives: over the shell inside the window `main`, in a hidden off-screen
// window (the poster), which keeps timers and animation frames running, or in a window of its own
// over the window `main` (a popup that a page opened).
enum class WebViewHost { main_window, offscreen, popup_window };

struct WebViewSpec {
    std::string label;  // "col-..." or "post-..."
    std::string url;    // loaded after every other setting is in place; empty: nothing yet (load_url)
    std::string user_agent;
    // Browsing profile: the data folder of its own web context, shared by every view that
    // names the same folder. Empty: the application's default profile folder.
    std::string data_dir;
    std::vector<std::string> init_scripts;  // top frame, document start, in order
    // The script world `init_scripts` run in: empty is the page's own; a name is a world of
    // its own, whose globals the page's scripts can neither read nor change (the DOM is shared).
    std::string script_world;
    std::function<bool(const NavigationRequest&)> on_navigation;  // true: allow
    std::function<void(PageLoadState, const std::string& url)> on_page_load;
    // The view's web process ended; the view stays, blank, until it loads again. Main thread.
    std::function<void(WebProcessEnd)> on_process_ended;
    // A load of the view's own document failed (no connection, unknown host, refused
    // certificate): the address and the engine's reason. Cancelled and refused loads are not
    // failures. Main thread.
    std::function<void(const std::string& url, const std::string& error)> on_load_failed;
    // false: the page can never open a file chooser (a view nobody watches picks no files).
    bool file_chooser = true;
    // Set for a view nobody watches: no dialog of its pages waits for an answer. Each is answered
    // at once as a person who declines would (an alert dismissed, a confirm and a prompt
    // cancelled), except the question before leaving a page, which lets it go; then this hears
    // it. Main thread. Empty: dialogs are shown as in a browser window.
    std::function<void(const PageDialog&)> on_unattended_dialog;
    std::optional<std::string> content_filter;  // id of a compiled filter (ContentFilters)
    WebViewHost host = WebViewHost::main_window;
    LogicalRect bounds{-10000, 0, 400, 600};
    bool throttle_hidden_timers = true;
    // false: the page loads no frames or plugins, so every navigation is its main frame's and is
    // decided when the engine asks for it, before anything is requested.
    bool frames = true;
    // A page's `window.open` (main thread, while the engine waits): the popup to show, or nothing
    // to refuse it. A popup is a view of its own in the same web process, with this view's
    // profile, settings and user content: the url, data_dir, user_agent, init_scripts,
    // script_world, content_filter, frames and bounds given for it are not used, and this view's
    // init scripts do not run in it. Unset: no popup opens.
    std::function<std::optional<WebViewSpec>(const NavigationRequest&)> on_popup;
    // The view closed itself: its page called `window.close()` or the user closed its window.
    // Called on the main thread once the view has gone; never for WebViews::close.
    std::function<void()> on_closed;
};

// Child web views by label. Every method may be called from any thread; the work happens on
// the main thread and the caller waits for it. Failures throw Error with the engine's text.
// Public methods check their input, then hand over to the `*_impl` hooks of an engine.
class WebViews {
public:
    virtual ~WebViews() = default;

    void create(WebViewSpec spec);
    bool exists(const std::string& label);
    std::vector<std::string> labels();
    void close(const std::string& label);

    void set_position(const std::string& label, double x, double y);
    void set_size(const std::string& label, double width, double height);
    void show(const std::string& label);
    void hide(const std::string& label);
    PhysicalSize physical_size(const std::string& label);
    double scale_factor();  // of the window `main`; throws when there is none

    // Each listed view that exists is moved to its box, lowered by the shell offset, sized at
    // least 1 x 1, and shown; or, when the request's `hidden` or the entry's `visible` false says
    // so, hidden first and then given its box all the same.
    // Views that do not exist are skipped. The first failure ends the job with its Error; the
    // views before it keep their new place.
    void place(PlacementRequest request);

    void load_url(const std::string& label, const std::string& url);
    // Shows `html` as the page at `address`, which a reload then loads itself.
    void load_html(const std::string& label, const std::string& html, const std::string& address);
    void reload(const std::string& label);
    // One page back in the view's history: false when it has none.
    bool go_back(const std::string& label);
    // Puts a compiled content filter (ContentFilters id) on an open view in place of any other,
    // or takes it off (nullopt). Applies from the view's next load.
    void set_content_filter(const std::string& label, const std::optional<std::string>& filter_id);
    std::string current_url(const std::string& label);
    void open_devtools(const std::string& label);

    // Hands `script` to the page without waiting for it to run.
    void evaluate(const std::string& label, const std::string& script);
    // Hands `script` to the page and returns at once; `done` later gets the value as compact
    // JSON ("null" for undefined) or the failure, on the main thread. False when the job
    // cannot be handed to the main thread. `done` may never run when the view goes first.
    // `world`: the script world to run in (empty: the page's own, as for `script_world`).
    using EvaluateDone = std::function<void(Result<std::string> json)>;
    bool evaluate_async(const std::string& label, std::string script, EvaluateDone done, const std::string& world = {});

    // A function's body and the values of its parameters, by name (JavaScript identifiers of
    // ASCII letters, digits, "_" and "$"). A large text goes to the page as a value: the engine
    // never parses it as code.
    using ScriptValue = std::variant<int64_t, std::string>;
    struct ScriptCall {
        std::string body;
        std::vector<std::pair<std::string, ScriptValue>> arguments;
    };
    // As `evaluate_async`, with `call.body` run as the body of an async function; `done` gets
    // the value it returns once that has settled. Throws Error for a bad name or a text that is
    // not UTF-8 or holds a NUL.
    bool call_async(const std::string& label, ScriptCall call, EvaluateDone done, const std::string& world = {});

    // Takes a JPEG picture of the view; `done` gets the bytes or the failure, exactly once,
    // on the main thread. Returns false when the job cannot be handed to the main thread.
    using SnapshotDone = std::function<void(Result<std::vector<uint8_t>> jpeg)>;
    bool snapshot_jpeg(const std::string& label, SnapshotDone done);

    // Delivers an event to the `shell` page. The payload travels as data, never as code.
    void emit_to_shell(const std::string& event, const std::string& payload_json);

protected:
    // The steps of a placement as an engine performs them, on its main thread.
    class PlacementTarget {
    public:
        virtual bool has_shell() = 0;
        virtual double scale() = 0;
        virtual uint32_t shell_physical_height() = 0;
        virtual bool has(const std::string& label) = 0;
        virtual void move(const std::string& label, double x, double y) = 0;
        virtual void resize(const std::string& label, double width, double height) = 0;
        virtual void set_visible(const std::string& label, bool visible) = 0;

    protected:
        ~PlacementTarget() = default;
    };
    // The placement itself, for `place_impl` to run inside its one main-thread job.
    static void run_placement(const PlacementRequest& request, PlacementTarget& target);

    virtual void place_impl(const PlacementRequest& request) = 0;
    virtual void create_impl(WebViewSpec spec) = 0;
    virtual bool exists_impl(const std::string& label) = 0;
    virtual std::vector<std::string> labels_impl() = 0;
    virtual void close_impl(const std::string& label) = 0;
    virtual void set_position_impl(const std::string& label, double x, double y) = 0;
    virtual void set_size_impl(const std::string& label, double width, double height) = 0;
    virtual void set_visible_impl(const std::string& label, bool visible) = 0;
    virtual PhysicalSize physical_size_impl(const std::string& label) = 0;
    virtual double scale_factor_impl() = 0;
    virtual void load_url_impl(const std::string& label, const std::string& url) = 0;
    virtual void load_html_impl(const std::string& label, const std::string& html, const std::string& address) = 0;
    virtual void reload_impl(const std::string& label) = 0;
    virtual bool go_back_impl(const std::string& label) = 0;
    virtual void set_content_filter_impl(const std::string& label, const std::optional<std::string>& filter_id) = 0;
    virtual std::string current_url_impl(const std::string& label) = 0;
    virtual void open_devtools_impl(const std::string& label) = 0;
    virtual void evaluate_impl(const std::string& label, const std::string& script) = 0;
    virtual bool evaluate_async_impl(const std::string& label, std::string script, EvaluateDone done,
                                     const std::string& world) = 0;
    virtual bool call_async_impl(const std::string& label, ScriptCall call, EvaluateDone done,
                                 const std::string& world) = 0;
    virtual bool snapshot_jpeg_impl(const std::string& label, SnapshotDone done) = 0;
    virtual void emit_to_shell_impl(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace tessaline::platform
