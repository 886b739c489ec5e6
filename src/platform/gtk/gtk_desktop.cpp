#include "platform/gtk/gtk_desktop.hpp"

#include <libnotify/notify.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>

#include "lib/config.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_popup_windows.hpp"
#include "platform/gtk/gtk_view_layer.hpp"
#include "platform/gtk/gtk_fullscreen.hpp"
#include "platform/gtk/page_background.hpp"

namespace tessaline::platform::gtk {

namespace fs = std::filesystem;

namespace {

enum class Cookies { in_memory, on_disk };

// The web data of one context: in the folder `dir` (its cache in `dir`/cache, cookies in
// `dir`/cookies.sqlite when kept on disk), or nowhere on disk when `dir` is empty.
WebKitWebsiteDataManager* new_data_manager(const std::string& dir, Cookies cookies) {
    if (dir.empty()) return webkit_website_data_manager_new_ephemeral();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string cache = (fs::path(dir) / "cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr);
    if (cookies == Cookies::on_disk) {
        std::string file = (fs::path(dir) / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return manager;
}

}  // namespace

GtkDesktop::GtkDesktop(DesktopOptions options) : m_options(std::move(options)) {
    if (!gtk_init_check(nullptr, nullptr)) throw Error("failed to initialise GTK: cannot open the display");
    m_main_thread = std::make_unique<GtkMainThread>();
    m_contexts = std::make_unique<WebContexts>(m_options.context_release_delay, [this](const std::string& dir) {
        // Logins live in cookies: keep them on disk with the profile.
        WebKitWebsiteDataManager* manager = new_data_manager(dir, Cookies::on_disk);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        refuse_downloads(context);
        if (m_context_created) m_context_created(context);
        return context;
    });
    m_web_views = make_web_views(*this);
    m_content_filters = std::make_unique<GtkContentFilters>(*this);
    // Components in their order: desktop notifications, then the self-update.
    m_notifier = make_notifier();
    m_browser = make_browser_launcher();
    // glibc keeps what a thread freed in that thread's arena: a burst of work (start-up, a filter
    // conversion, a refresh) would stay in the process for good. Handing free pages back costs
    // about a millisecond, and a quarter of a second after a filter conversion: not on the main
    // thread.
    m_trimmer = OwnedThread("tessaline-trim", [](std::stop_token stop) {
        while (sleep_unless_stopped(stop, std::chrono::seconds(10))) malloc_trim(0);
    });
}

GtkDesktop::~GtkDesktop() {
    m_trimmer.stop_and_join();
    m_main_thread->end_loop();
    for (auto& [_, f] : m_filters) webkit_user_content_filter_unref(f);
    if (m_application) g_object_unref(m_application);
}

namespace {
// The action through which the program on the bus says which data folder it runs on.
constexpr const char* data_folder_action = "data-folder";
}  // namespace

bool GtkDesktop::claim_application(const std::string& app_id, const std::string& data_folder) {
    if (m_application) g_object_unref(m_application);
    m_application_id = app_id;
    m_application = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // The notifications name the desktop entry after the default application's id.
    g_application_set_default(G_APPLICATION(m_application));
    // The program ships no menus or icons for GtkApplication to look up in its resources.
    g_application_set_resource_base_path(G_APPLICATION(m_application), nullptr);
    g_signal_connect(m_application, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkDesktop*>(self)->present_window(); }),
                     this);
    // Read by later starts, before they register; disabled, so that nothing on the bus can change it.
    GSimpleAction* folder =
        g_simple_action_new_stateful(data_folder_action, nullptr, g_variant_new_string(data_folder.c_str()));
    g_simple_action_set_enabled(folder, FALSE);
    g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(folder));
    g_object_unref(folder);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_application), nullptr, &error)) {
        log::warn(log::lib, "cannot register {} on the session bus: {}", app_id, error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return true;
    }
    return !g_application_get_is_remote(G_APPLICATION(m_application));
}

std::string GtkDesktop::holder_data_folder() {
    if (!m_application) return "";
    // A remote application's actions are those of the start that holds the id, read at registration.
    GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(m_application), data_folder_action);
    if (!state) return "";
    std::string folder = g_variant_is_of_type(state, G_VARIANT_TYPE_STRING) ? g_variant_get_string(state, nullptr) : "";
    g_variant_unref(state);
    return folder;
}

bool GtkDesktop::hand_over() {
    GDBusConnection* bus = m_application ? g_application_get_dbus_connection(G_APPLICATION(m_application)) : nullptr;
    if (!bus) return false;
    // GApplication's object path: the id with its dots as slashes and its dashes as underscores.
    std::string path = "/" + m_application_id;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    // Lets the window manager give the presented window the focus this start was launched with.
    if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"))
        g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, m_application_id.c_str(), path.c_str(),
                                                  "org.freedesktop.Application", "Activate",
                                                  g_variant_new("(a{sv})", &platform_data), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (!reply) {
        log::warn(log::lib, "the running Tessaline did not answer: {}", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void GtkDesktop::present_window() {
    // A start that failed shows its message, never the window it had begun.
    GtkWidget* front = m_fatal_dialog ? m_fatal_dialog : m_window;
    if (!front) return;
    log::info(log::lib, "another start on this data folder handed over to this one");
    gtk_window_present(GTK_WINDOW(front));
}

void GtkDesktop::show_fatal_error(const std::string& text) {
    // Nothing of the failed start may act while the message is up: the page can send no
    // command, and its window, which would show a program that does not work, goes out of sight.
    m_command_handler = {};
    if (m_window) gtk_widget_hide(m_window);
    // GTK shows UTF-8 only; a path in the text may hold other bytes.
    const std::string shown = to_utf8_lossy(text);
    m_fatal_dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", shown.c_str());
    gtk_window_set_title(GTK_WINDOW(m_fatal_dialog), program_title);
    gtk_window_set_icon_name(GTK_WINDOW(m_fatal_dialog), app_identifier);
    gtk_window_set_position(GTK_WINDOW(m_fatal_dialog), GTK_WIN_POS_CENTER);
    // Its own loop, until the user closes it, by its button or by the window's close.
    gtk_dialog_run(GTK_DIALOG(m_fatal_dialog));
    gtk_widget_destroy(std::exchange(m_fatal_dialog, nullptr));
}

Services GtkDesktop::services() {
    Services s;
    s.main_thread = m_main_thread.get();
    s.web_views = m_web_views.get();
    s.window = this;
    s.notifier = m_notifier.get();
    s.browser = m_browser.get();
    s.content_filters = m_content_filters.get();
    return s;
}

int GtkDesktop::run(std::function<void()> ready) {
    m_running = true;
    auto* boxed = new std::function<void()>(std::move(ready));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    m_running = false;
    m_main_thread->end_loop();
    // Nothing is left to take a compiled filter.
    m_content_filters->end_compiles();
    return m_exit_code;
}

void GtkDesktop::quit(int exit_code) {
    m_exit_code = exit_code;
    if (m_running) gtk_main_quit();
}

ContextUse GtkDesktop::use_context(const std::string& data_dir) { return m_contexts->use(profile_folder(data_dir)); }

void GtkDesktop::wait_for_profile(const std::string& data_dir) {
    if (m_main_thread->is_current()) return;
    std::optional<std::shared_future<void>> end;
    try {
        end = m_main_thread->call([&] { return m_contexts->end_of(profile_folder(data_dir)); });
    } catch (const Error&) {
        // The view's own job then says why.
        return;
    }
    // A process still there after this is stuck, and the view is refused.
    if (end) end->wait_for(std::chrono::seconds(10));
}

WebKitUserContentFilter* GtkDesktop::content_filter(const std::string& id) {
    auto it = m_filters.find(id);
    return it == m_filters.end() ? nullptr : it->second;
}

void GtkDesktop::put_content_filter(const std::string& id, WebKitUserContentFilter* filter) {
    if (auto it = m_filters.find(id); it != m_filters.end()) webkit_user_content_filter_unref(it->second);
    m_filters[id] = filter;
}

namespace {

gboolean on_shell_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    // The shell shows only its own origin and opens no windows.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        bool own = is_shell_origin(u) || u == "about:blank" || u.substr(0, 5) == "blob:";
        if (!own) {
            log::warn(log::lib, "shell: refused navigation to {}", u);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// The window's shortcuts that the shell page acts on, by the names the page knows them by.
const char* window_shortcut(const GdkEventKey* event) {
    auto raw = static_cast<GdkModifierType>(event->state);
    GdkModifierType state = raw;
    gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gdk_display_get_default()), &state);
    bool shift = state & GDK_SHIFT_MASK, ctrl = state & GDK_CONTROL_MASK, alt = raw & GDK_MOD1_MASK;
    // The Super key, or a Meta key of its own: keymaps often put Meta on Alt's modifier.
    bool meta = (state & GDK_SUPER_MASK) || ((state & GDK_META_MASK) && !alt);
    guint key = gdk_keyval_to_lower(event->keyval);
    if (shift && !ctrl && !meta && !alt) {
        if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) return "scroll-left";
        if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) return "scroll-right";
    }
    if ((ctrl || meta) && key == GDK_KEY_n) return shift ? "compose" : "add-column";
    return nullptr;
}

}  // namespace

bool GtkDesktop::send_shortcut(const char* shortcut) {
    try {
        m_web_views->emit_to_shell("corkboard://shortcut", std::string("{\"shortcut\":\"") + shortcut + "\"}");
        return true;
    } catch (const Error& e) {
        log::debug(log::lib, "shortcut {} not delivered: {}", shortcut, e.what());
        return false;
    }
}

gboolean GtkDesktop::on_window_key(GtkWidget* window, GdkEventKey* event, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    // Keys typed in the shell reach its page, which reads its shortcuts itself; a column's web
    // view would keep them to its own page, so the window hands them over first.
    GtkWidget* shell = GTK_WIDGET(desktop->m_shell);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (!shell || focus == shell) return FALSE;
    const char* shortcut = window_shortcut(event);
    if (!shortcut) return FALSE;
    bool scroll = std::string_view(shortcut).starts_with("scroll-");
    // A page fullscreen over the window has the keys, and the board is out of sight under it; a
    // dialog of the shell opens as the fullscreen ends.
    if (has_fullscreen_page(desktop->m_fixed)) {
        if (scroll) return FALSE;
        end_fullscreen_page(desktop->m_fixed);
    }
    if (scroll && WEBKIT_IS_WEB_VIEW(focus)) {
        // The key goes on to the page, and moves the board too unless the page uses it itself.
        desktop->m_selection_keys.unless_page_uses_them(WEBKIT_WEB_VIEW(focus),
                                                        [desktop, shortcut] { desktop->send_shortcut(shortcut); });
        return FALSE;
    }
    if (!desktop->send_shortcut(shortcut)) return FALSE;
    // A dialog opens over the board and hides the columns: the keyboard goes to the shell with
    // it. A scroll leaves the key and the focus to the column too.
    if (scroll) return FALSE;
    gtk_widget_grab_focus(shell);
    return TRUE;
}

bool GtkDesktop::first_command_seen() {
    if (std::exchange(m_first_command_seen, true)) return true;
    for (auto& job : std::exchange(m_after_first_command, {})) job();
    return false;
}

void GtkDesktop::after_first_command(std::function<void()> job) {
    if (!m_shell || m_first_command_seen) return job();
    m_after_first_command.push_back(std::move(job));
}

void GtkDesktop::create_main_window(const ShellSettings& settings) {
    if (m_window) throw Error("a window with label `main` already exists");
    m_csp = settings.content_security_policy;

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(m_window, "main");
    paint_page_background(m_window);
    gtk_window_set_title(GTK_WINDOW(m_window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), settings.width, settings.height);
    gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon_name(GTK_WINDOW(m_window), "com.hadrow.tessaline");
    if (m_application) gtk_window_set_application(GTK_WINDOW(m_window), m_application);
    // Before the focused view: its class handler hands keys to the focus.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_window_key), this);
    // A close ends the program: its loop stops at once and the process ends with the window as
    // it is. Tearing the window down first would dispose of every web view first.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* desktop = static_cast<GtkDesktop*>(self);
                         if (!desktop->m_running) return FALSE;
                         desktop->quit(desktop->m_exit_code);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* desktop = static_cast<GtkDesktop*>(self);
                         desktop->m_has_window.store(false);
                         // The layer goes with the window; a child placed, moved or closed later
                         // must not reach for it.
                         desktop->m_window = nullptr;
                         desktop->m_overlay = nullptr;
                         desktop->m_fixed = nullptr;
                         desktop->m_shell = nullptr;
                         desktop->quit(desktop->m_exit_code);
                     }),
                     this);

    // The shell has a web context of its own: network pages never share it, and only it
    // knows the tessaline: scheme.
    WebKitWebsiteDataManager* manager = new_data_manager(settings.shell_data_dir, Cookies::in_memory);
    m_shell_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The shell is one local page that never navigates: no memory or back-forward caches.
    webkit_web_context_set_cache_model(m_shell_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_shell_scheme(*this, m_shell_context);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    register_shell_messages(*this, ucm);
    for (auto& source : settings.init_scripts) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    // The shell is a plain document: painted in software it needs no GL context and layer
    // buffers in its web process, which cost about 90 MiB.
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    m_shell = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_shell_context, "user-content-manager",
                                           ucm, "settings", web_settings, "default-content-security-policy",
                                           m_csp.c_str(), nullptr));
    g_object_unref(ucm);
    g_object_unref(web_settings);
    paint_page_background(m_shell);
    g_signal_connect(m_shell, "decide-policy", G_CALLBACK(on_shell_decide_policy), this);
    // The start-up milestones, for bench_bridge's report.
    g_signal_connect(m_shell, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_STARTED) log::debug(log::lib, "shell: page load started");
                         if (event == WEBKIT_LOAD_FINISHED)
                             log::debug(log::lib, "shell: page loaded {}", webkit_web_view_get_uri(view));
                     }),
                     nullptr);
    g_signal_connect(m_shell, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         log::warn(log::lib, "shell: its web process ended ({})",
                                   web_process_end_text(web_process_end(reason)));
                     }),
                     nullptr);

    // The shell fills the window; child views sit on a layer above it that lets input
    // through wherever it has no view in sight.
    m_overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(m_shell));
    m_fixed = new_view_layer();
    gtk_widget_set_halign(m_fixed, GTK_ALIGN_FILL);
    gtk_widget_set_valign(m_fixed, GTK_ALIGN_FILL);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_fixed);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay), m_fixed, TRUE);
    gtk_container_add(GTK_CONTAINER(m_window), m_overlay);
    gtk_widget_show_all(m_window);
    m_has_window.store(true);
    log::debug(log::lib, "shell: window shown");

    webkit_web_view_load_uri(m_shell, settings.shell_url.c_str());
}

ChildView* GtkDesktop::find_child(const std::string& label) {
    auto it = m_children.find(label);
    return it == m_children.end() ? nullptr : it->second.get();
}

std::string child_not_found(const std::string& label) { return "webview `" + label + "` not found"; }

ChildView& GtkDesktop::child(const std::string& label) {
    ChildView* found = find_child(label);
    if (!found) throw Error(child_not_found(label));
    return *found;
}

void GtkDesktop::add_child(std::unique_ptr<ChildView> child, int x, int y) {
    if (child->on_view_layer() && m_fixed) put_in_view_layer(m_fixed, GTK_WIDGET(child->view), x, y);
    std::string label = child->label;
    m_children[label] = std::move(child);
}

void GtkDesktop::move_child(const std::string& label, int x, int y) {
    ChildView& found = child(label);
    if (found.on_view_layer() && m_fixed) gtk_fixed_move(GTK_FIXED(m_fixed), GTK_WIDGET(found.view), x, y);
}

void GtkDesktop::close_child(const std::string& label) {
    ChildView& found = child(label);
    g_signal_handlers_disconnect_by_data(found.view, &found);
    webkit_web_view_try_close(found.view);
    if (found.offscreen) gtk_widget_destroy(found.offscreen);
    else if (found.window) close_popup_window(found);
    else if (m_fixed) gtk_container_remove(GTK_CONTAINER(m_fixed), GTK_WIDGET(found.view));
    g_object_unref(found.view);
    m_children.erase(label);
}

std::vector<std::string> GtkDesktop::child_labels() const {
    std::vector<std::string> out;
    for (auto& [label, _] : m_children) out.push_back(label);
    return out;
}

}  // namespace tessaline::platform::gtk
