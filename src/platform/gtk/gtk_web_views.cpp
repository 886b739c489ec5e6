#include <jsc/jsc.h>

#include <cmath>
#include <functional>
#include <memory>
#include <variant>

#include "lib/log.hpp"
#include "platform/gtk/gtk_column_dialogs.hpp"
#include "platform/gtk/gtk_context_menus.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_link_clicks.hpp"
#include "platform/gtk/gtk_popup_windows.hpp"
#include "platform/gtk/gtk_fullscreen.hpp"
#include "platform/gtk/gtk_print.hpp"
#include "platform/gtk/gtk_shown_view_clicks.hpp"
#include "platform/gtk/gtk_unattended_dialogs.hpp"
#include "platform/gtk/gtk_user_input.hpp"
#include "platform/gtk/page_background.hpp"

namespace tessaline::platform::gtk {

WebProcessEnd web_process_end(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessEnd::crashed;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::out_of_memory;
        default: return WebProcessEnd::ended_by_program;
    }
}

namespace {

bool is_web_scheme(std::string_view url) {
    return url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0;
}

void remember_navigation(ChildView& child, AskedNavigation asked) {
    // Frames ask too, and their responses never come here: only the last few are kept.
    constexpr size_t kept = 32;
    if (child.navigations.size() == kept) child.navigations.pop_front();
    child.navigations.push_back(std::move(asked));
}

// What was known of `url` when it was last asked for; nothing when it was not.
AskedNavigation take_navigation(ChildView& child, const std::string& url) {
    for (auto it = child.navigations.rbegin(); it != child.navigations.rend(); ++it) {
        if (it->url != url) continue;
        AskedNavigation asked = std::move(*it);
        child.navigations.erase(std::next(it).base());
        return asked;
    }
    return AskedNavigation{url};
}

uint64_t user_action_of(WebKitWebView* view, bool gesture) { return gesture ? last_user_input(view).serial : 0; }

// Whether the navigation that the engine asks about now is known to be the main frame's.
bool main_frame_known(ChildView& child, WebKitNavigationAction* action, bool gesture) {
    // A view that loads no frames has no other.
    if (!child.frames) return true;
    if (!gesture) return false;
    if (webkit_navigation_action_is_redirect(action)) return child.main_click_pending;
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           take_link_click(child.view);
}

// Answers the engine with the view's handler: true when the navigation was refused.
bool refuse(ChildView& child, WebKitPolicyDecision* decision, const NavigationRequest& request) {
    if (child.on_navigation(request)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (!child->on_navigation) return FALSE;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string url = uri ? uri : "";
            bool gesture = webkit_navigation_action_is_user_gesture(action) != 0;
            NavigationRequest request{url, false, false, gesture, user_action_of(view, gesture)};
            // WebKitGTK asks here for embedded frames too and does not say which frame navigates.
            // A web address whose frame is not known yet is judged once the main frame's response
            // arrives (below), where the frame is known; other schemes never get a response and
            // are judged now, as a frame's. A redirect asks here again with its new address,
            // carrying the first one's gesture.
            bool web = is_web_scheme(url);
            if (web && !main_frame_known(*child, action, gesture)) {
                remember_navigation(*child, {url, gesture, request.user_action});
                return FALSE;
            }
            request.main_frame = web || !child->frames;
            if (refuse(*child, decision, request)) return TRUE;
            if (web) {
                remember_navigation(*child, {url, gesture, request.user_action, true});
                child->main_click_pending = gesture;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string url = uri ? uri : "";
            webkit_policy_decision_ignore(decision);
            // A new window is never opened; an address the handler allows opens in the view itself.
            bool gesture = webkit_navigation_action_is_user_gesture(action) != 0;
            NavigationRequest request{url, true, true, gesture, user_action_of(view, gesture)};
            if (!url.empty() && child->on_navigation(request)) webkit_web_view_load_uri(view, url.c_str());
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            child->main_click_pending = false;
            AskedNavigation asked = take_navigation(*child, uri ? uri : "");
            if (asked.decided) return FALSE;
            return refuse(*child, decision, {asked.url, true, false, asked.gesture, asked.user_action});
        }
        default: return FALSE;
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (event == WEBKIT_LOAD_FINISHED) child->main_click_pending = false;
    if (!child->on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
        case WEBKIT_LOAD_STARTED: child->on_page_load(PageLoadState::started, uri ? uri : ""); break;
        case WEBKIT_LOAD_COMMITTED: child->on_page_load(PageLoadState::committed, uri ? uri : ""); break;
        case WEBKIT_LOAD_FINISHED: child->on_page_load(PageLoadState::finished, uri ? uri : ""); break;
        default: break;
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (child->on_process_ended) child->on_process_ended(web_process_end(reason));
}

// Loads that were cut short on purpose (a new address, a refused navigation, a download) are
// no failure of the page.
bool is_deliberate_stop(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (!child->on_load_failed || is_deliberate_stop(error)) return FALSE;
    child->on_load_failed(uri ? uri : "", error && error->message ? error->message : "the load failed");
    return FALSE;
}

std::string tls_error_text(GTlsCertificateFlags errors) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> reasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its certificate is not signed by a known authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "its certificate is for another site"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "its certificate is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "its certificate has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "its certificate was revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its certificate uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "its certificate could not be checked"},
    };
    std::string text;
    for (auto [flag, reason] : reasons) {
        if (!(errors & flag)) continue;
        text += text.empty() ? "the site's identity could not be verified: " : "; ";
        text += reason;
    }
    return text.empty() ? "the site's identity could not be verified" : text;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                        gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (!child->on_load_failed) return FALSE;
    child->on_load_failed(uri ? uri : "", tls_error_text(errors));
    // Handled: the engine reports no second failure for this load.
    return TRUE;
}

// A view nobody watches (the poster) never shows a file chooser: a picker opened there would
// wait on a window the user cannot see, and no file may be picked on a page's word.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (child->file_chooser) return FALSE;
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == identifier)
            webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
    webkit_feature_list_unref(features);
}

// Hands the value of a finished evaluation or call to its `done`: compact JSON, or the engine's
// error text.
void answer_evaluation(JSCValue* value, GError* error, std::unique_ptr<WebViews::EvaluateDone> done) {
    if (!value) {
        std::string text = error ? error->message : "script failed";
        if (error) g_error_free(error);
        (*done)(Failure{text});
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    (*done)(std::move(json));
}

const char* world_or_null(const std::string& world) { return world.empty() ? nullptr : world.c_str(); }

// Runs `script` in the view, in `world` when one is named.
void start_evaluation(WebKitWebView* view, const std::string& script, WebViews::EvaluateDone done,
                      const std::string& world = {}) {
    auto* boxed = new WebViews::EvaluateDone(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), world_or_null(world), nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            answer_evaluation(value, error,
                              std::unique_ptr<WebViews::EvaluateDone>(static_cast<WebViews::EvaluateDone*>(data)));
        },
        boxed);
}

// A text argument without a copy: the variant keeps the string itself alive.
GVariant* text_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

void start_call(WebKitWebView* view, WebViews::ScriptCall call, WebViews::EvaluateDone done, const std::string& world) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    for (auto& [name, value] : call.arguments) {
        if (auto* number = std::get_if<int64_t>(&value)) {
            g_variant_builder_add(&arguments, "{sv}", name.c_str(), g_variant_new_int64(*number));
            continue;
        }
        // Texts were checked to be UTF-8 before they came to the main thread.
        g_variant_builder_add(&arguments, "{sv}", name.c_str(), text_variant(std::move(std::get<std::string>(value))));
    }
    // The engine neither sinks nor frees a floating variant: handed one, it would keep every
    // piece of an attachment for good.
    GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
    auto* boxed = new WebViews::EvaluateDone(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, call.body.c_str(), static_cast<gssize>(call.body.size()), values, world_or_null(world), nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            answer_evaluation(value, error,
                              std::unique_ptr<WebViews::EvaluateDone>(static_cast<WebViews::EvaluateDone*>(data)));
        },
        boxed);
    g_variant_unref(values);
}

// The scripts of a view that opens popups run only in its own pages: in this engine a popup runs
// its opener's user scripts. A popup's page has an opener, or (opened without one) hides the
// toolbar the engine keeps for it alone: at document start, before any script of the page's.
std::string outside_popups(const std::string& source) {
    return "if (window.opener === null && window.toolbar.visible) {\n" + source + "\n}";
}

// A child with the handlers and flags that `spec` gives it; the caller makes its view.
std::unique_ptr<ChildView> new_child(GtkDesktop& desktop, WebViewSpec& spec) {
    auto child = std::make_unique<ChildView>();
    child->desktop = &desktop;
    child->label = spec.label;
    child->on_navigation = std::move(spec.on_navigation);
    child->on_page_load = std::move(spec.on_page_load);
    child->on_process_ended = std::move(spec.on_process_ended);
    child->on_load_failed = std::move(spec.on_load_failed);
    child->on_popup = std::move(spec.on_popup);
    child->on_closed = std::move(spec.on_closed);
    child->file_chooser = spec.file_chooser;
    child->frames = spec.frames;
    return child;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data);

// The view's handlers, by the child's address: GtkDesktop::close_child disconnects them all.
void connect_child(ChildView& child) {
    paint_page_background_until_loaded(child.view);
    gtk_widget_set_name(GTK_WIDGET(child.view), child.label.c_str());
    g_signal_connect(child.view, "decide-policy", G_CALLBACK(on_decide_policy), &child);
    // After the navigation policy, which sends a refused address to the browser: what it
    // leaves to the view never turns into a download.
    keep_downloads_out(child.view);
    if (child.on_navigation) act_on_context_menus(child);
    g_signal_connect(child.view, "load-changed", G_CALLBACK(on_load_changed), &child);
    g_signal_connect(child.view, "create", G_CALLBACK(on_create), &child);
    g_signal_connect(child.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &child);
    g_signal_connect(child.view, "load-failed", G_CALLBACK(on_load_failed), &child);
    g_signal_connect(child.view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), &child);
    g_signal_connect(child.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &child);
}

// A popup: a view related to its opener, which the engine loads itself once it has it.
WebKitWebView* make_popup(ChildView& opener, WebViewSpec spec) {
    GtkDesktop& desktop = *opener.desktop;
    if (spec.label.empty() || desktop.find_child(spec.label) || spec.label == "shell")
        throw Error("a webview with label `" + spec.label + "` already exists");
    auto child = new_child(desktop, spec);
    // A share of the opener's context: the profile stays up while the popup does.
    child->context = opener.context;
    // The opener's web process, profile and user content (its filter among them), and its settings,
    // which a related view does not take by itself.
    child->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.view, "settings",
                                               webkit_web_view_get_settings(opener.view), nullptr));
    g_object_ref_sink(child->view);
    connect_child(*child);
    follow_user_input(child->view);
    follow_print_requests(child->view, true);
    open_popup_window(desktop, *child);
    WebKitWebView* view = child->view;
    desktop.add_child(std::move(child), 0, 0);
    return view;
}

// A page's `window.open`. The engine has shown nothing yet and waits for the answer: a view, or
// none, which the page sees as a refused window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* child = static_cast<ChildView*>(data);
    if (!child->on_popup) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool gesture = webkit_navigation_action_is_user_gesture(action) != 0;
    NavigationRequest request{uri ? uri : "", true, true, gesture, user_action_of(view, gesture)};
    try {
        std::optional<WebViewSpec> spec = child->on_popup(request);
        return spec ? GTK_WIDGET(make_popup(*child, std::move(*spec))) : nullptr;
    } catch (const std::exception& e) {
        log::warn(log::lib, "{}: a window for {} cannot open: {}", child->label, request.url, e.what());
        return nullptr;
    }
}

class GtkWebViews : public WebViews {
public:
    explicit GtkWebViews(GtkDesktop& desktop) : m_desktop(desktop) {}

protected:
    template <class F>
    auto on_main(F f) {
        return m_desktop.main_thread().call(std::move(f));
    }

    ChildView& find(const std::string& label) { return m_desktop.child(label); }

    void place_impl(const PlacementRequest& request) override {
        on_main([&] {
            Placement target{*this};
            run_placement(request, target);
        });
    }

    void create_impl(WebViewSpec spec) override {
        m_desktop.wait_for_profile(spec.data_dir);
        on_main([&] {
            if (!m_desktop.window() && spec.host == WebViewHost::main_window) throw Error("main window not found");
            if (spec.host == WebViewHost::popup_window) throw Error("a popup opens only from its page");
            auto child = new_child(m_desktop, spec);

            WebKitUserContentManager* ucm = webkit_user_content_manager_new();
            for (auto& source : spec.init_scripts) {
                // A popup runs its opener's user scripts: the view's own stay out of it.
                std::string script_text = child->on_popup ? outside_popups(source) : source;
                WebKitUserScript* script =
                    spec.script_world.empty()
                        ? webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                        : webkit_user_script_new_for_world(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                           spec.script_world.c_str(), nullptr, nullptr);
                webkit_user_content_manager_add_script(ucm, script);
                webkit_user_script_unref(script);
            }
            if (spec.frames) witness_link_clicks(ucm);
            if (spec.content_filter) {
                if (auto* filter = m_desktop.content_filter(*spec.content_filter))
                    webkit_user_content_manager_add_filter(ucm, filter);
                else
                    log::warn(log::lib, "content filter {} is not loaded; {} loads unfiltered", *spec.content_filter,
                              spec.label);
            }
            WebKitSettings* settings = webkit_settings_new();
            if (!spec.user_agent.empty()) webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
            webkit_settings_set_enable_developer_extras(settings, TRUE);
            webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
            if (!spec.throttle_hidden_timers) set_feature(settings, "HiddenPageDOMTimerThrottlingEnabled", false);

            child->context = m_desktop.use_context(spec.data_dir);
            WebKitWebContext* context = child->context.get();
            // Without frames, every navigation the engine asks about is the main frame's.
            const char* policy = spec.frames ? nullptr : "frame-src 'none'; object-src 'none'";
            child->view =
                WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                             "settings", settings, "default-content-security-policy", policy, nullptr));
            g_object_unref(ucm);
            g_object_unref(settings);
            g_object_ref_sink(child->view);
            // Before the view's other handlers: a view nobody watches shows no page dialog at all.
            if (spec.on_unattended_dialog) answer_dialogs_unattended(child->view, std::move(spec.on_unattended_dialog));
            if (spec.host == WebViewHost::main_window) host_column_dialogs(child->view);
            connect_child(*child);

            int w = static_cast<int>(std::lround(std::max(spec.bounds.width, 1.0)));
            int h = static_cast<int>(std::lround(std::max(spec.bounds.height, 1.0)));
            if (spec.host == WebViewHost::offscreen) {
                child->offscreen = gtk_offscreen_window_new();
                gtk_window_set_default_size(GTK_WINDOW(child->offscreen), w, h);
                gtk_widget_set_size_request(GTK_WIDGET(child->view), w, h);
                gtk_container_add(GTK_CONTAINER(child->offscreen), GTK_WIDGET(child->view));
                gtk_widget_show_all(child->offscreen);
            } else {
                gtk_widget_set_size_request(GTK_WIDGET(child->view), w, h);
                hold_clicks_after_shown(child->view, m_desktop.shell_view(), m_desktop.shown_view_click_pause());
            }
            // After the hold: a press it drops never reached the page.
            follow_user_input(child->view);
            follow_fullscreen(child->view, spec.host == WebViewHost::main_window);
            follow_print_requests(child->view, spec.host == WebViewHost::main_window);
            WebKitWebView* view = child->view;
            m_desktop.add_child(std::move(child), static_cast<int>(std::lround(spec.bounds.x)),
                                static_cast<int>(std::lround(spec.bounds.y)));
            if (!spec.url.empty()) webkit_web_view_load_uri(view, spec.url.c_str());
        });
    }

    bool exists_impl(const std::string& label) override {
        return on_main([&] {
            if (label == "shell") return m_desktop.shell_view() != nullptr;
            return m_desktop.find_child(label) != nullptr;
        });
    }

    std::vector<std::string> labels_impl() override {
        return on_main([&] {
            return m_desktop.child_labels();
        });
    }

    void close_impl(const std::string& label) override {
        on_main([&] { m_desktop.close_child(label); });
    }

    void set_position_impl(const std::string& label, double x, double y) override {
        on_main([&] { move_view(label, x, y); });
    }

    void set_size_impl(const std::string& label, double width, double height) override {
        on_main([&] { resize_view(label, width, height); });
    }

    void set_visible_impl(const std::string& label, bool visible) override {
        on_main([&] { show_view(label, visible); });
    }

    PhysicalSize physical_size_impl(const std::string& label) override {
        return on_main([&] { return physical_size_of(label); });
    }

    double scale_factor_impl() override {
        return on_main([&] { return window_scale(); });
    }

    void load_url_impl(const std::string& label, const std::string& url) override {
        on_main([&] { navigate(label, [url](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); }); });
    }

    void load_html_impl(const std::string& label, const std::string& html, const std::string& address) override {
        on_main([&] {
            navigate(label, [html, address](WebKitWebView* view) {
                webkit_web_view_load_alternate_html(view, html.c_str(), address.c_str(), address.c_str());
            });
        });
    }

    void reload_impl(const std::string& label) override {
        on_main([&] { navigate(label, [](WebKitWebView* view) { webkit_web_view_reload(view); }); });
    }

    bool go_back_impl(const std::string& label) override {
        return on_main([&] {
            if (!webkit_web_view_can_go_back(find(label).view)) return false;
            navigate(label, [](WebKitWebView* view) {
                if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
            });
            return true;
        });
    }

    void set_content_filter_impl(const std::string& label, const std::optional<std::string>& filter_id) override {
        on_main([&] {
            WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(find(label).view);
            WebKitUserContentFilter* filter = nullptr;
            if (filter_id) {
                filter = m_desktop.content_filter(*filter_id);
                if (!filter) throw Error("content filter " + *filter_id + " is not loaded");
            }
            webkit_user_content_manager_remove_all_filters(ucm);
            if (filter) webkit_user_content_manager_add_filter(ucm, filter);
        });
    }

    std::string current_url_impl(const std::string& label) override {
        return on_main([&] {
            const char* uri = webkit_web_view_get_uri(find(label).view);
            if (!uri) throw Error("webview `" + label + "` has no address");
            return std::string(uri);
        });
    }

    void open_devtools_impl(const std::string& label) override {
        on_main([&] { webkit_web_inspector_show(webkit_web_view_get_inspector(find(label).view)); });
    }

    void evaluate_impl(const std::string& label, const std::string& script) override {
        on_main([&] {
            webkit_web_view_evaluate_javascript(find(label).view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    // Runs `start` with the view and `done` on the main thread; `done` gets the failure there
    // when the view has gone.
    template <class Done, class Start>
    bool on_main_with_view(const std::string& label, Done done, Start start) {
        return m_desktop.main_thread().post([this, label, done = std::move(done), start = std::move(start)]() mutable {
            ChildView* child = m_desktop.find_child(label);
            if (!child) {
                done(Failure{child_not_found(label)});
                return;
            }
            start(child->view, std::move(done));
        });
    }

    bool evaluate_async_impl(const std::string& label, std::string script, EvaluateDone done,
                             const std::string& world) override {
        return on_main_with_view(label, std::move(done),
                                 [world, script = std::move(script)](WebKitWebView* view, EvaluateDone done) {
                                     start_evaluation(view, script, std::move(done), world);
                                 });
    }

    bool call_async_impl(const std::string& label, ScriptCall call, EvaluateDone done,
                         const std::string& world) override {
        return on_main_with_view(label, std::move(done),
                                 [world, call = std::move(call)](WebKitWebView* view, EvaluateDone done) mutable {
                                     start_call(view, std::move(call), std::move(done), world);
                                 });
    }

    bool snapshot_jpeg_impl(const std::string& label, SnapshotDone done) override {
        return on_main_with_view(label, std::move(done), [](WebKitWebView* view, SnapshotDone done) {
            auto* boxed = new SnapshotDone(std::move(done));
            webkit_web_view_get_snapshot(
                view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<SnapshotDone> cb(static_cast<SnapshotDone*>(data));
                    GError* error = nullptr;
                    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
                    if (!surface) {
                        (*cb)(Failure{error ? error->message : "snapshot failed"});
                        if (error) g_error_free(error);
                        return;
                    }
                    int w = cairo_image_surface_get_width(surface);
                    int h = cairo_image_surface_get_height(surface);
                    GdkPixbuf* pixbuf = w > 0 && h > 0 ? gdk_pixbuf_get_from_surface(surface, 0, 0, w, h) : nullptr;
                    cairo_surface_destroy(surface);
                    if (!pixbuf) {
                        (*cb)(std::vector<uint8_t>{});
                        return;
                    }
                    gchar* buffer = nullptr;
                    gsize size = 0;
                    bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "80", nullptr);
                    g_object_unref(pixbuf);
                    if (!ok) {
                        (*cb)(Failure{error ? error->message : "jpeg encoding failed"});
                        if (error) g_error_free(error);
                        return;
                    }
                    std::vector<uint8_t> jpeg(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
                    g_free(buffer);
                    (*cb)(std::move(jpeg));
                },
                boxed);
        });
    }

    void emit_to_shell_impl(const std::string& event, const std::string& payload_json) override {
        bool posted = m_desktop.main_thread().post([this, event, payload_json] {
            // An event of the start-up (a save that failed then, say) waits until the page
            // listens, which its first command shows; before that nobody would hear it.
            m_desktop.after_first_command([this, event, payload_json] { send_to_shell(event, payload_json); });
        });
        if (!posted) throw Error(main_thread_unavailable);
    }

private:
    // A placement's steps straight on the widgets: the job is on the main thread already.
    class Placement : public PlacementTarget {
    public:
        explicit Placement(GtkWebViews& views) : m_views(views) {}
        bool has_shell() override { return m_views.m_desktop.shell_view() != nullptr; }
        double scale() override { return m_views.window_scale(); }
        uint32_t shell_physical_height() override { return m_views.physical_size_of("shell").height; }
        bool has(const std::string& label) override { return m_views.m_desktop.find_child(label) != nullptr; }
        void move(const std::string& label, double x, double y) override { m_views.move_view(label, x, y); }
        void resize(const std::string& label, double w, double h) override { m_views.resize_view(label, w, h); }
        void set_visible(const std::string& label, bool visible) override { m_views.show_view(label, visible); }

    private:
        GtkWebViews& m_views;
    };

    // Runs `go` on the view once no dialog of its page holds it; not when the view was closed
    // meanwhile.
    void navigate(const std::string& label, std::function<void(WebKitWebView*)> go) {
        WebKitWebView* view = find(label).view;
        navigate_after_dialogs(view, [this, label, view, go = std::move(go)] {
            ChildView* child = m_desktop.find_child(label);
            if (child && child->view == view) go(view);
        });
    }

    void move_view(const std::string& label, double x, double y) {
        int left = static_cast<int>(std::lround(x)), top = static_cast<int>(std::lround(y));
        if (fullscreen_keeps_position(find(label).view, left, top)) return;
        m_desktop.move_child(label, left, top);
    }

    void resize_view(const std::string& label, double width, double height) {
        int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
        if (fullscreen_keeps_size(find(label).view, w, h)) return;
        gtk_widget_set_size_request(GTK_WIDGET(find(label).view), w, h);
    }

    // A hidden view is only unmapped: its container still lays it out, so a size given while
    // it is hidden is its allocation before it is shown, not one frame after.
    // Only a view that comes back holds its first clicks: neither its first placement nor a
    // move of a view in sight does (the board's scrolling moves every column under the pointer).
    void show_view(const std::string& label, bool visible) {
        GtkWidget* view = GTK_WIDGET(find(label).view);
        if (fullscreen_keeps_visibility(WEBKIT_WEB_VIEW(view), visible)) return;
        bool out_of_sight = !gtk_widget_get_visible(view) || !gtk_widget_get_child_visible(view);
        gtk_widget_show(view);
        gtk_widget_set_child_visible(view, visible);
        if (visible && out_of_sight) note_view_shown(WEBKIT_WEB_VIEW(view));
    }

    PhysicalSize physical_size_of(const std::string& label) {
        GtkWidget* widget = label == "shell" ? GTK_WIDGET(m_desktop.shell_view()) : nullptr;
        if (!widget) widget = GTK_WIDGET(find(label).view);
        int scale = gtk_widget_get_scale_factor(widget);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        return PhysicalSize{static_cast<uint32_t>(std::max(a.width, 0) * scale),
                            static_cast<uint32_t>(std::max(a.height, 0) * scale)};
    }

    double window_scale() {
        if (!m_desktop.window()) throw Error("main window not found");
        return static_cast<double>(gtk_widget_get_scale_factor(m_desktop.window()));
    }

    void send_to_shell(const std::string& event, const std::string& payload_json) {
        WebKitWebView* shell = m_desktop.shell_view();
        if (!shell) return;
        // The payload is an argument of the call, never part of the script's text.
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert_value(&dict, "name", g_variant_new_string(event.c_str()));
        g_variant_dict_insert_value(&dict, "payload", g_variant_new_string(payload_json.c_str()));
        static constexpr const char* body =
            "if (typeof window.__tessalineEvent === 'function') window.__tessalineEvent(name, payload);";
        webkit_web_view_call_async_javascript_function(shell, body, -1, g_variant_dict_end(&dict), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
    }

    GtkDesktop& m_desktop;
};

}  // namespace

std::unique_ptr<WebViews> make_web_views(GtkDesktop& desktop) { return std::make_unique<GtkWebViews>(desktop); }

}  // namespace tessaline::platform::gtk
