#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

// Turns the GTK main loop on the test's (main) thread until `done` holds or time runs out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds duration);

// Runs `script` in the view `label` and answers its value as compact JSON ("null" for undefined).
// On the main thread the loop turns meanwhile; elsewhere the wait ends with
// Error(main_thread_unavailable) once the loop stops taking work. Throws Error with the engine's text.
std::string evaluate_json(platform::gtk::GtkDesktop& desktop, platform::WebViews& views, const std::string& label,
                          const std::string& script);

// Closes the window and lets the loop finish its work while the App still lives, then ends the App.
void close_window_then_app(platform::gtk::GtkDesktop& desktop, std::unique_ptr<App>& app);

// A real desktop (GTK window, WebKit views) with an App over it, data in a temporary folder. The
// App opens addresses with `browser` when one is given (it must outlive the harness), else with
// the desktop's own. The desktop takes `options`, its default profile in the temporary folder.
class GuiHarness {
public:
    explicit GuiHarness(Config config = Config::built_in(), platform::BrowserLauncher* browser = nullptr,
                        platform::gtk::DesktopOptions options = {});
    ~GuiHarness();
    platform::gtk::GtkDesktop& desktop() { return *m_desktop; }
    App& app() { return *m_app; }
    const fs::path& data_dir() const { return m_dir; }
    // Opens the window `main` with the shell page and waits until the page has loaded.
    void open_shell();
    // Evaluates `script` in the view and answers its JSON value; pumps the loop meanwhile.
    std::string eval(const std::string& label, const std::string& script);
    // Waits until `script` evaluates to true in the view.
    bool wait_for_js(const std::string& label, const std::string& script,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    fs::path m_dir;
    std::unique_ptr<platform::gtk::GtkDesktop> m_desktop;
    std::unique_ptr<App> m_app;
};

}  // namespace tessaline::testing
