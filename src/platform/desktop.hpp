#pragma once
#include <functional>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/result.hpp"

namespace tessaline::platform {

// Desktop notifications (title and body).
class Notifier {
public:
    virtual ~Notifier() = default;
    // Throws Error when the notification could not be shown.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Opens an address in the user's default browser.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // Throws Error with the launcher's text when the browser could not be started.
    void open(const std::string& url) {
        if (url.empty()) throw Error("no address to open");
        open_impl(url);
    }

protected:
    virtual void open_impl(const std::string& url) = 0;
};

// WebKit content-blocker rule lists, compiled and stored by the engine under an id.
class ContentFilters {
public:
    virtual ~ContentFilters() = default;
    // Completion callbacks run on the main thread.
    using Done = std::function<void(Result<void> outcome)>;
    // Compiles `rules_json` into the store in `folder` under `id` and keeps it ready for views.
    virtual void compile(const std::string& folder, const std::string& id, std::string rules_json, Done done) = 0;
    // Loads a filter compiled by an earlier run; an error when the store has none.
    virtual void load(const std::string& folder, const std::string& id, Done done) = 0;
    // The ids stored in `folder`, or the failure.
    using Listed = std::function<void(Result<std::vector<std::string>> ids)>;
    virtual void list(const std::string& folder, Listed done) = 0;
    // Removes a stored filter; views that have it keep it until it is taken off them.
    virtual void remove(const std::string& folder, const std::string& id, Done done) = 0;
};

// The window `main` with the `shell` web view.
struct ShellSettings {
    std::string title = "Tessaline";
    int width = 1440, height = 900;
    int min_width = 720, min_height = 480;
    std::string shell_url = "tessaline://localhost/";
    std::string shell_data_dir;  // the shell's own web context (local storage of the page)
    std::string content_security_policy;
    std::vector<std::string> init_scripts;
};

class AppWindow {
public:
    virtual ~AppWindow() = default;
    // On the main thread. Throws Error when the window or the view cannot be made.
    virtual void create_main_window(const ShellSettings& settings) = 0;
    virtual bool has_main_window() = 0;
    // Tells the user why the program cannot start, in a window of its own, and returns once
    // they have closed it; on the main thread, after the event loop has ended. The window
    // `main` is out of sight and the page's commands are refused meanwhile.
    virtual void show_fatal_error(const std::string& text) = 0;
};

}  // namespace tessaline::platform
