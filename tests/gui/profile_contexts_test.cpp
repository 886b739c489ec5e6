// The web contexts of the profiles on the real engine: a profile's context, with its network
// process, lives while any view of the profile does and ends after; a view asked for before the
// end keeps it; a new context on the folder starts only once the last one's processes exited;
// and what a page wrote just before the profile's last view closed is there for the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "columns/column_changes.hpp"
#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"
#include "gui/session_processes.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A release that never comes while a test runs.
constexpr auto never = std::chrono::milliseconds(std::chrono::hours(1));

constexpr const char* page = "<!doctype html><p>page</p><script>window.loaded = true;</script>";
// A login and a draft, written as the page loads; the request for /written says that both are.
constexpr const char* write_page = R"(<!doctype html><script>
document.cookie = 'login=kept; max-age=86400; path=/; secure';
localStorage.setItem('draft', 'kept');
fetch('/written');
</script>)";

class ProfileContexts : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        site->page("/page", page);
        site->page("/write", write_page);
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    // A desktop whose contexts end `delay` after their last view went.
    void start(std::chrono::milliseconds delay) {
        platform::gtk::DesktopOptions options;
        options.context_release_delay = delay;
        harness.reset();
        harness = std::make_unique<GuiHarness>(Config::built_in(), nullptr, options);
        harness->open_shell();
        put_columns_on(*harness, *site, "/page");
        made = 0;
        holders_when_made.clear();
        harness->desktop().on_context_created([this](WebKitWebContext* context) {
            site->trust(G_OBJECT(context));
            ++made;
            holders_when_made.push_back(processes_holding(folder));
        });
    }

    fs::path profile(const std::string& name) const { return harness->data_dir() / "profiles" / name; }

    // A view of the page on the profile folder `folder`: in the window, or out of sight as the
    // poster's are.
    platform::WebViewSpec view_on_the_profile(const std::string& label, platform::WebViewHost host) const {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = site->origin() + "/page";
        spec.data_dir = folder.string();
        spec.host = host;
        spec.bounds = {0, 44, 400, 600};
        // The page may open one window of its own.
        if (host == platform::WebViewHost::main_window)
            spec.on_popup = [label](const platform::NavigationRequest&) {
                platform::WebViewSpec popup;
                popup.label = "pop-" + label;
                popup.host = platform::WebViewHost::popup_window;
                return std::optional(std::move(popup));
            };
        return spec;
    }
    bool loaded(const std::string& label) {
        // A loaded machine can take long to start the web process.
        return harness->wait_for_js(label, "window.loaded === true", 60s);
    }
    void open(const std::string& label) {
        harness->app().web_views().create(view_on_the_profile(label, platform::WebViewHost::main_window));
        ASSERT_TRUE(loaded(label)) << label;
    }
    void close(const std::string& label) { harness->app().web_views().close(label); }

    bool listed() {
        std::vector<std::string> folders = harness->desktop().context_folders();
        return std::find(folders.begin(), folders.end(), fs::weakly_canonical(folder).string()) != folders.end();
    }
    // The folder's context is gone, and so are the processes that held its files.
    bool ended(const std::vector<ProcessWatch>& network) {
        return !listed() && processes_holding(folder).empty() &&
               std::all_of(network.begin(), network.end(), [](const ProcessWatch& p) { return p.exited(); });
    }

    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
    fs::path folder;
    int made = 0;
    // For each context made, the processes that held the folder's files as it was made.
    std::vector<std::vector<pid_t>> holders_when_made;
};

// A column's view goes while another view of its profile stays: its link probe, the poster's
// views one after another, a window its page opened. The context and its network
// process stay, the one context of the folder, and end once the last view lets go.
TEST_F(ProfileContexts, AProfilesContextLastsWhileAnyOfItsViewsDoesAndEndsAfter) {
    struct Case {
        std::string what;
        std::function<void()> beside;  // after the column's view has loaded
        std::function<void()> let_go;  // after the column's view went
    };
    const std::vector<Case> cases = {
        {"its link probe", [&] { open("link-a"); }, [&] { close("link-a"); }},
        {"the poster's views, one after another",
         [&] {
             open("post-1");
             close("post-1");
             open("post-2");
         },
         [&] { close("post-2"); }},
        {"a window its page opened",
         [&] {
             // A script the program runs counts as the user's: the engine lets it open a window.
             ASSERT_TRUE(harness->wait_for_js(
                 "col-a",
                 "(window.opened = window.opened || window.open('/page', 'w', 'width=300,height=300')) !== null", 30s));
             ASSERT_TRUE(loaded("pop-col-a"));
         },
         [&] { close("pop-col-a"); }},
    };
    start(200ms);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        folder = profile("p" + std::to_string(i));
        const int made_before = made;
        ASSERT_NO_FATAL_FAILURE(open("col-a"));
        const std::vector<pid_t> network = processes_holding(folder);
        ASSERT_FALSE(network.empty()) << "no process holds the profile's files";
        const std::vector<ProcessWatch> watches = watch_all(network);
        ASSERT_NO_FATAL_FAILURE(c.beside());

        close("col-a");
        pump_for(500ms);
        EXPECT_TRUE(listed());
        EXPECT_EQ(processes_holding(folder), network);
        EXPECT_FALSE(std::any_of(watches.begin(), watches.end(), [](auto& p) { return p.exited(); }));

        c.let_go();
        EXPECT_TRUE(pump_until([&] { return ended(watches); }, 30s))
            << "the context of " << folder << " did not end; held by " << processes_holding(folder).size();
        EXPECT_EQ(made, made_before + 1) << "the profile's views had more than one context";
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

// A login and the page's storage, written just before the last view of the profile closed,
// are there for the profile's next view: a column that comes once the context ended; the
// poster's view that comes at once, from its own thread, which waits until the last context's
// processes exited so that the folder never has two (a column asked for on the main thread
// then, which cannot wait for them, is refused); and a column that comes before the release,
// on the same context.
TEST_F(ProfileContexts, WhatAPageWroteIsThereForTheProfilesNextView) {
    struct Case {
        std::string what;
        std::chrono::milliseconds delay;
        bool wait_for_the_end;
        bool poster;  // else a column, built on the main thread
        int contexts;
    } cases[] = {
        {"a column once the context ended", 200ms, true, false, 2},
        {"the poster's view at once, while the last context's processes exit", 0ms, false, true, 2},
        {"a column before the release", never, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start(c.delay));
        folder = profile("kept");
        App& app = harness->app();
        const size_t written = site->requests_for("/written");
        build_column_webview(
            app, ColumnConfig{"first", Platform::x, site->origin() + "/write", "X", "kept", UserAgentMode::desktop});
        ASSERT_TRUE(pump_until([&] { return site->requests_for("/written") > written; }, 60s));
        const std::vector<ProcessWatch> network = watch_all(processes_holding(folder));
        ASSERT_FALSE(network.empty());

        remove_column(app, "first");
        if (c.wait_for_the_end) {
            ASSERT_TRUE(pump_until([&] { return ended(network); }, 30s));
        }
        const ColumnConfig second{"second", Platform::x, site->origin() + "/page", "X", "kept", UserAgentMode::desktop};
        std::string label = column_label(second.id);
        if (c.poster) {
            EXPECT_THROW(build_column_webview(app, second), Error);
            label = "post-second";
            auto creating = std::async(std::launch::async, [&] {
                app.web_views().create(view_on_the_profile(label, platform::WebViewHost::offscreen));
            });
            ASSERT_TRUE(pump_until([&] { return creating.wait_for(0s) == std::future_status::ready; }, 60s));
            ASSERT_NO_THROW(creating.get());
        } else {
            build_column_webview(app, second);
        }
        ASSERT_TRUE(loaded(label));
        EXPECT_EQ(harness->eval(label, "document.cookie"), "\"login=kept\"");
        EXPECT_EQ(harness->eval(label, "localStorage.getItem('draft')"), "\"kept\"");

        EXPECT_EQ(made, c.contexts);
        for (const auto& holders : holders_when_made)
            EXPECT_EQ(holders, std::vector<pid_t>{}) << "a context started while processes held the folder";
        if (c.contexts == 2) {
            EXPECT_TRUE(std::all_of(network.begin(), network.end(), [](auto& p) { return p.exited(); }));
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
