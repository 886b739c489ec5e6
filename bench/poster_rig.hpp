/*
 * Builds a temporary directory, a loopback site serving X's fixture composer, a GTK desktop whose
 * web contexts trust that site, and an App with every command and a running scheduler. The
 * benchmarks post through create_post and follow progress from outside: composer requests at the
 * site show a post has started, and the post store plus the web-view labels show it has ended.
 * Teardown runs in the reverse order of construction.
 */
#pragma once
// A real desktop and App whose X is the loopback fixture composer, with the scheduler running:
// what the posting benchmarks post through.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/run.hpp"
#include "bench/main_loop.hpp"
#include "commands/commands.hpp"
#include "gui/composer_files.hpp"
#include "gui/loopback_site.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "posts/scheduler.hpp"

namespace tessaline::bench {

namespace fs = std::filesystem;

struct PosterRig {
    fs::path dir;
    std::unique_ptr<testing::LoopbackSite> site;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<App> app;

    PosterRig() {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
        char templ[] = "/tmp/tessaline-bench-posting.XXXXXX";
        dir = mkdtemp(templ);
        site = std::make_unique<testing::LoopbackSite>();
        site->serve_files([](const std::string& path) { return testing::composer_file(Platform::x, path); });
        platform::gtk::DesktopOptions options;
        options.default_profile_dir = (dir / "default-profile").string();
        desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
        // Set before App and the main window exist, so the contexts they make are trusted by the
        // site.
        desktop->on_context_created([this](WebKitWebContext* context) { site->trust(G_OBJECT(context)); });
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), desktop->services());
        register_all_commands(app->commands());
        std::string start = site->origin() + "/home";
        // Columns of every platform open the site's /home page instead of a real site.
        app->state<CorkboardState>().site_provider = [start](Platform) { return testing::loopback_column_site(start); };
        platform::ShellSettings shell = shell_settings(*app);
        shell.shell_url = "about:blank";
        desktop->create_main_window(shell);
        // posts.json starts empty in the fresh directory, so the scheduler begins with no posts.
        start_scheduler(*app, load_posts(*app));
    }

    ~PosterRig() {
        // The app goes first, then the window and desktop, then the site, and the directory last.
        app.reset();
        gtk_widget_destroy(desktop->window());
        desktop.reset();
        site.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Scans the site's whole request log on each call.
    size_t requests_to(const std::string& path) {
        size_t n = 0;
        for (auto& r : site->requests())
            if (r.path == path) ++n;
        return n;
    }
    size_t composer_requests() { return requests_to("/intent/post"); }
    // The time of the latest composer request; the zero time point when there was none.
    std::chrono::steady_clock::time_point last_composer_request() {
        std::chrono::steady_clock::time_point at{};
        for (auto& r : site->requests())
            if (r.path == "/intent/post") at = r.at;
        return at;
    }
    // Idle once no post is pending or posting and no web view whose label starts with "post-"
    // remains; rfind(prefix, 0) == 0 tests that prefix.
    bool idle() {
        for (auto& p : app->state<PostStore>().posts.lock()->items)
            if (p.status == PostStatus::pending || p.status == PostStatus::posting) return false;
        for (auto& label : app->web_views().labels())
            if (label.rfind("post-", 0) == 0) return false;
        return true;
    }
    // The store must hold at least one post.
    ScheduledPost last_post() { return app->state<PostStore>().posts.lock()->items.back(); }

    // Creates a post to X for now; `during` runs on every turn of the loop until the post is
    // over. False when it never reached the composer or did not end in time.
    bool post(const std::string& text, std::vector<MediaAttachment> media = {},
              const std::function<void()>& during = [] {}) {
        // Counted first so that composer requests from earlier posts do not count as this one
        // reaching the composer.
        size_t before = composer_requests();
        NewPost request;
        request.text = text;
        request.targets = {PostTarget{Platform::x, "default", UserAgentMode::desktop}};
        request.media = std::move(media);
        create_post(*app, request);
        auto reached = [&] {
            during();
            return composer_requests() > before;
        };
        // Up to 120 seconds to reach the composer, then up to 3000 seconds to settle; `during`
        // runs each time either predicate is checked.
        if (!pump_until(reached, std::chrono::seconds(120))) return false;
        return pump_until(
            [&] {
                during();
                return idle();
            },
            std::chrono::seconds(3000));
    }
};

}  // namespace tessaline::bench
