#include "gui/gui_harness.hpp"

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "commands/commands.hpp"
#include "app/run.hpp"

namespace tessaline::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) return true;
        g_usleep(2000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

std::string evaluate_json(platform::gtk::GtkDesktop& desktop, platform::WebViews& views, const std::string& label,
                          const std::string& script) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    // The engine's error texts ("Unsupported result type") do not say which script failed.
    bool handed = views.evaluate_async(label, script, [result, script](Result<std::string> json) {
        if (json.ok()) result->set_value(std::move(json.value()));
        else
            result->set_exception(
                std::make_exception_ptr(Error(json.error() + " (evaluating: " + script.substr(0, 120) + ")")));
    });
    result.reset();  // a job the loop drops unrun breaks the promise
    if (!handed) throw Error(platform::main_thread_unavailable);
    if (desktop.main_thread().is_current()) {
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            g_main_context_iteration(nullptr, TRUE);
    }
    // The answer comes from the loop: give up once it stops taking work, as it does when it ends or
    // while an App goes away (the main thread is then busy joining the App's threads).
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (desktop.main_thread().closed()) throw Error(platform::main_thread_unavailable);
    try {
        return future.get();
    } catch (const std::future_error&) {
        throw Error(platform::main_thread_unavailable);
    }
}

GuiHarness::GuiHarness(Config config, platform::BrowserLauncher* browser, platform::gtk::DesktopOptions options) {
    char templ[] = "/tmp/tessaline-guitest.XXXXXX";
    m_dir = mkdtemp(templ);
    options.default_profile_dir = (m_dir / "default-profile").string();
    m_desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
    platform::Services services = m_desktop->services();
    if (browser) services.browser = browser;
    m_app = std::make_unique<App>(std::move(config), Paths::at(m_dir), services);
    register_all_commands(m_app->commands());
    m_desktop->set_command_handler([this](CommandRequest request, Resolver resolve) {
        return dispatch_command(*m_app, std::move(request), std::move(resolve));
    });
}

void close_window_then_app(platform::gtk::GtkDesktop& desktop, std::unique_ptr<App>& app) {
    // The page may still be sending its start-up commands while the window goes away: they get
    // "not found" rather than an App that is gone. The loop turns before the App goes, so no
    // answer or event already queued for it outlives it.
    desktop.set_command_handler({});
    if (desktop.window()) gtk_widget_destroy(desktop.window());
    pump_for(std::chrono::milliseconds(50));
    app.reset();
}

GuiHarness::~GuiHarness() {
    close_window_then_app(*m_desktop, m_app);
    m_desktop.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

void GuiHarness::open_shell() {
    m_desktop->create_main_window(shell_settings(*m_app));
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(m_desktop->shell_view()); }));
}

std::string GuiHarness::eval(const std::string& label, const std::string& script) {
    if (label == "shell") {
        // The shell is not a child view; evaluate on it directly.
        std::optional<std::string> out;
        std::string error;
        struct Box {
            std::optional<std::string>* out;
            std::string* error;
        } box{&out, &error};
        webkit_web_view_evaluate_javascript(
            m_desktop->shell_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* b = static_cast<Box*>(data);
                GError* e = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &e);
                if (!v) {
                    *b->error = e ? e->message : "failed";
                    *b->out = "";
                    if (e) g_error_free(e);
                    return;
                }
                char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
                *b->out = json ? json : "null";
                g_free(json);
                g_object_unref(v);
            },
            &box);
        pump_until([&] { return out.has_value(); });
        if (!error.empty()) return "ERROR: " + error;
        return out.value_or("TIMEOUT");
    }
    return evaluate_json(*m_desktop, m_app->web_views(), label, script);
}

bool GuiHarness::wait_for_js(const std::string& label, const std::string& script, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (eval(label, "!!(" + script + ")") == "true") return true;
        pump_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tessaline::testing
