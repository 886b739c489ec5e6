#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/owned_thread.hpp"
#include "platform/event_loop.hpp"
#include "platform/gtk/gtk_content_filters.hpp"
#include "platform/gtk/gtk_main_thread.hpp"
#include "platform/gtk/gtk_selection_keys.hpp"
#include "platform/gtk/gtk_web_contexts.hpp"
#include "platform/platform.hpp"

namespace tessaline::platform::gtk {

// The program's name, as its windows are titled.
inline constexpr const char* program_title = "Tessaline";

struct DesktopOptions {
    // Data folder of the default browsing profile (views whose spec names no folder).
    std::string default_profile_dir;
    // A click on a child view this soon after the click that brought it back into sight is
    // dropped: the shell page's own span for a quick pair of clicks, so that the second click of
    // a double-click whose first closed a dialog over the view never reaches its page.
    std::chrono::milliseconds shown_view_click_pause{500};
    // A profile's web context ends this long after its last view went. Long enough for the view
    // that follows one at once (a column rebuilt for another user agent, the poster's next view
    // on a profile) to find the context still there; short, so that a removed column's network
    // process and memory go within seconds.
    std::chrono::milliseconds context_release_delay{10000};
};

class GtkDesktop;

// A web address the engine asked about, kept until its main frame's response.
struct AskedNavigation {
    std::string url;
    bool gesture = false;
    uint64_t user_action = 0;
    bool decided = false;  // the view's handler allowed it when it was asked
};

// One child web view and what its signal handlers need.
struct ChildView {
    GtkDesktop* desktop = nullptr;
    std::string label;
    WebKitWebView* view = nullptr;
    // The view's share of its profile's web context: every child view holds one.
    ContextUse context;
    GtkWidget* offscreen = nullptr;  // its own hidden window, for WebViewHost::offscreen
    GtkWidget* window = nullptr;     // its own window over the main one, for WebViewHost::popup_window
    // On the window's view layer, over the shell: neither hidden nor in a window of its own.
    bool on_view_layer() const { return !offscreen && !window; }
    std::function<bool(const NavigationRequest&)> on_navigation;
    std::function<void(PageLoadState, const std::string&)> on_page_load;
    std::function<void(WebProcessEnd)> on_process_ended;
    std::function<std::optional<WebViewSpec>(const NavigationRequest&)> on_popup;
    std::function<void()> on_closed;
    // The last web addresses asked for, with what the user's action had to do with each: most
    // navigations are judged at their main-frame response, which no longer says.
    std::deque<AskedNavigation> navigations;
    // A user's click on a link of the main frame was allowed and has had no response yet: an HTTP
    // redirect that carries its gesture is its own.
    bool main_click_pending = false;
    std::function<void(const std::string&, const std::string&)> on_load_failed;
    bool file_chooser = true;
    bool frames = true;
};

WebProcessEnd web_process_end(WebKitWebProcessTerminationReason reason);
// "webview `{label}` not found"
std::string child_not_found(const std::string& label);

// The GTK3 + WebKitGTK desktop: the event loop, the window `main` with the `shell` view over
// an overlay that holds the child views, one web context per profile folder, the shell's own
// scheme, and the desktop services. Everything here runs on the main thread.
class GtkDesktop : public EventLoop, public AppWindow {
public:
    // Throws Error when GTK cannot start (no display).
    explicit GtkDesktop(DesktopOptions options);
    ~GtkDesktop() override;

    Services services();
    GtkMainThread& main_thread() { return *m_main_thread; }

    // EventLoop
    void set_command_handler(CommandHandler handler) override { m_command_handler = std::move(handler); }
    int run(std::function<void()> ready) override;
    void quit(int exit_code) override;

    // One program per data folder, through the session bus. Registers `app_id` there for a
    // program on `data_folder`: false when another start holds it; true when this start does, or
    // when there is no bus. The id that was claimed last is the process's default application.
    bool claim_application(const std::string& app_id, const std::string& data_folder);
    // The data folder of the start that holds the claimed id, as it says; "" when it says none.
    std::string holder_data_folder();
    // Asks the start that holds the id to present its window; false when it did not answer.
    bool hand_over();

    // AppWindow
    void create_main_window(const ShellSettings& settings) override;
    // Asked from any thread; the window itself is touched on the main thread only.
    bool has_main_window() override { return m_has_window.load(); }
    // A message dialog titled "Tessaline" with the text. Needs GTK started (a display).
    void show_fatal_error(const std::string& text) override;

    // For the web views, the scheme handler and tests (main thread only).
    GtkWidget* window() const { return m_window; }
    WebKitWebView* shell_view() const { return m_shell; }
    // The child web views (every view but the shell), by label; on the main thread.
    ChildView* find_child(const std::string& label);
    // The child; Error(child_not_found(label)) when there is none.
    ChildView& child(const std::string& label);
    WebKitWebView* child_view(const std::string& label) { return child(label).view; }
    // Takes the child in; a view that is neither offscreen nor in a window of its own goes into
    // the window's layer over the shell at (x, y), in window coordinates. Once the window is gone there is no layer:
    // the children stay until closed and moving them does nothing.
    void add_child(std::unique_ptr<ChildView> child, int x, int y);
    // Moves a child in the window's layer; an offscreen child stays where it is.
    void move_child(const std::string& label, int x, int y);
    // Stops the child's signals, closes its page, takes it out of the window and lets it go.
    void close_child(const std::string& label);
    std::vector<std::string> child_labels() const;
    // A share of the web context of the profile folder `data_dir` (the default profile's when
    // empty): the same context for every view of a folder while one holds it. Throws Error while
    // the processes of the folder's last context are still ending (`wait_for_profile`).
    ContextUse use_context(const std::string& data_dir);
    // Off the main thread: waits until the processes of the folder's last web context have
    // exited (tens of milliseconds), so that a view made there next gets its context. They need
    // the main loop to end, so on the main thread it returns at once.
    void wait_for_profile(const std::string& data_dir);
    // The profile folders that have a web context, or whose last one's processes are still ending.
    std::vector<std::string> context_folders() const { return m_contexts->folders(); }
    // Called for every web context made from now on (tests trust their loopback certificate).
    void on_context_created(std::function<void(WebKitWebContext*)> hook) { m_context_created = std::move(hook); }
    const CommandHandler& command_handler() const { return m_command_handler; }
    // True from the second call on: the first command is a start-up milestone. The first call
    // runs the work held for it (`after_first_command`).
    bool first_command_seen();
    // Runs `job` once the shell page has sent its first command, or at once when it has or
    // there is no shell: by then the page's scripts have run and its handlers listen, which
    // the end of its first load does not yet promise.
    void after_first_command(std::function<void()> job);
    const std::string& content_security_policy() const { return m_csp; }
    std::chrono::milliseconds shown_view_click_pause() const { return m_options.shown_view_click_pause; }
    WebKitUserContentFilter* content_filter(const std::string& id);
    void put_content_filter(const std::string& id, WebKitUserContentFilter* filter);

private:
    class Impl;
    DesktopOptions m_options;
    std::unique_ptr<GtkMainThread> m_main_thread;
    std::unique_ptr<WebViews> m_web_views;
    std::unique_ptr<GtkContentFilters> m_content_filters;
    std::unique_ptr<Notifier> m_notifier;
    std::unique_ptr<BrowserLauncher> m_browser;
    CommandHandler m_command_handler;
    GtkApplication* m_application = nullptr;
    std::string m_application_id;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fatal_dialog = nullptr;  // while a failed start says why
    std::atomic<bool> m_has_window{false};
    GtkWidget* m_overlay = nullptr;
    GtkWidget* m_fixed = nullptr;
    WebKitWebView* m_shell = nullptr;
    WebKitWebContext* m_shell_context = nullptr;
    std::string m_csp;
    // Before the children: their shares go back to it.
    std::unique_ptr<WebContexts> m_contexts;
    std::function<void(WebKitWebContext*)> m_context_created;
    std::map<std::string, WebKitUserContentFilter*> m_filters;
    std::map<std::string, std::unique_ptr<ChildView>> m_children;
    int m_exit_code = 0;
    bool m_running = false;
    OwnedThread m_trimmer;
    bool m_first_command_seen = false;
    std::vector<std::function<void()>> m_after_first_command;
    SelectionKeys m_selection_keys;
    void present_window();
    // Hands the shell page one of the window's shortcuts; false when it cannot be delivered.
    bool send_shortcut(const char* shortcut);
    std::string profile_folder(const std::string& data_dir) const {
        return data_dir.empty() ? m_options.default_profile_dir : data_dir;
    }
    static gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer self);
};

// Serves the shell page's files and its command bridge on tessaline://localhost/.
void register_shell_scheme(GtkDesktop& desktop, WebKitWebContext* context);
// Takes the shell page's commands sent as script messages to the handler `tessaline`.
void register_shell_messages(GtkDesktop& desktop, WebKitUserContentManager* manager);
// Whether `view` may send commands now (it is the shell, on its own origin); a refusal is logged.
bool shell_may_command(GtkDesktop& desktop, WebKitWebView* view, const std::string& command);
std::string command_refused_text(const std::string& command);

std::unique_ptr<WebViews> make_web_views(GtkDesktop& desktop);
std::unique_ptr<Notifier> make_notifier();
std::unique_ptr<BrowserLauncher> make_browser_launcher();

}  // namespace tessaline::platform::gtk
