#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "columns/column_webviews.hpp"
#include "app/run.hpp"
#include "gui/column_site.hpp"
#include "gui/gui_harness.hpp"
#include "gui/link_pages.hpp"
#include "gui/loopback_site.hpp"
#include "gui/user_session.hpp"
#include "lib/ids.hpp"
#include "unit/fakes/log_capture.hpp"

// Links out of a timeline, clicked with the pointer in a column on the real engine, and opened by
// the desktop's own launcher in a stand-in default browser that writes down what it was given.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

std::string meta_refresh(const std::string& to) {
    return fmt::format("<!doctype html><head><meta http-equiv='refresh' content='0;URL={}'></head>", to);
}

class LinksOut : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(in_own_session()) << "run through tests/support/with-display: the test sets the default browser";
        browser = std::make_unique<StandInBrowser>();
        site = std::make_unique<LoopbackSite>();
        out = site->other_origin();
        site->page("/t/script", forwarding_page(out + "/article-1"));
        site->page("/t/script-blank", forwarding_page(out + "/article-2"));
        // Both forwards live: the script's, and the meta refresh's after it.
        site->page("/t/both", fmt::format("<!doctype html><head><meta http-equiv='refresh' content='0;URL={0}'></head>"
                                          "<script>location.replace('{0}')</script>",
                                          out + "/article-3"));
        site->page("/t/meta", meta_refresh(out + "/article-5"));
        site->redirect("/go", out + "/article-4");
        site->redirect("/go-blank", out + "/article-6");
        site->page("/signin", "<!doctype html><h1>sign in</h1>");
        for (auto path : {"/article-1", "/article-2", "/article-3", "/article-4", "/article-5", "/article-6", "/direct",
                          "/unasked", "/unasked-window", "/unasked-link"})
            site->page(path, "<!doctype html><h1>outside</h1>");

        harness = std::make_unique<GuiHarness>();
        put_columns_on(*harness, *site, "/timeline");
        // A click's forward is judged by the App's clock, which only the test moves: however long
        // a busy machine takes to deliver a forward, it stays the click's.
        harness->app().set_clock([this] { return clock.load(); });
        platform::ShellSettings shell = shell_settings(harness->app());
        shell.shell_url = "about:blank";
        harness->desktop().create_main_window(shell);
    }

    void TearDown() override {
        if (column_view) g_signal_handler_disconnect(column_view, load_handler);
    }

    bool wait_js(const std::string& label, const std::string& script) {
        return pump_until([&] {
            try {
                return harness->eval(label, "!!(" + script + ")") == "true";
            } catch (const Error&) {
                return false;  // between two pages
            }
        });
    }

    // A column on `path` of the site, shown at the window's top left, once its page and the
    // window are there.
    std::string show_column(const std::string& id, const std::string& path) {
        ColumnConfig column{id, Platform::x, site->origin() + path, "X", "default", UserAgentMode::desktop};
        std::string label = build_column_webview(harness->app(), column);
        platform::WebViews& views = harness->app().web_views();
        views.set_position(label, 0, 0);
        views.set_size(label, 400, 600);
        views.show(label);
        GtkWidget* window = harness->desktop().window();
        EXPECT_TRUE(
            pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        EXPECT_TRUE(wait_js(label, "document.readyState === 'complete'"));
        return label;
    }

    // From now on, counts the loads that the engine starts in the column's view.
    void count_loads(const std::string& label) {
        column_view = harness->desktop().child_view(label);
        load_handler = g_signal_connect(column_view, "load-changed",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loads) {
                                            if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(loads);
                                        }),
                                        &column_loads);
    }

    // The views of the program besides the columns' own.
    std::vector<std::string> other_views() {
        std::vector<std::string> out;
        for (auto& label : harness->app().web_views().labels())
            if (!label.starts_with("col-")) out.push_back(label);
        return out;
    }

    void click(int x, int y) {
        GtkWidget* window = harness->desktop().window();
        std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
        std::string cmd = "xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y) +
                          " click 1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::unique_ptr<StandInBrowser> browser;
    std::unique_ptr<LoopbackSite> site;
    std::string out;
    std::atomic<uint64_t> clock{now_ms()};
    WebKitWebView* column_view = nullptr;
    gulong load_handler = 0;
    int column_loads = 0;
    // The desktop's own browser launcher, as the program has it.
    std::unique_ptr<GuiHarness> harness;
};

// The networks' links out open a new window. Each opens its address once in the browser, and the
// column's page is the very one the user was reading: its posts, which its script added, the
// reader's place in it, and no load since. The allow list's sign-in page, which a click also
// opens in a new window, loads in the column as a whole page.
TEST_F(LinksOut, ANewWindowLinkOutOpensOnceAndLeavesTheColumnsPageAsItWas) {
    const std::vector<Link> links = {
        {"script forward", "/t/script-blank", true, out + "/article-2"},
        {"meta refresh", "/t/meta", true, out + "/article-5"},
        {"script and meta refresh", "/t/both", true, out + "/article-3"},
        {"HTTP redirect", "/go-blank", true, out + "/article-6"},
        {"direct", out + "/direct", true, out + "/direct"},
        {"sign in", "/signin", true, ""},
    };
    // An app-style timeline, as the networks' are: its posts come from its script after the
    // load, and a reload would start it again from its top with a new mark.
    site->page("/timeline", "<!doctype html><body style='margin:0'>" + link_bar(links) +
                                "<main id='feed'></main><script>window.readerMark = String(Math.random());"
                                "addEventListener('load', () => setTimeout(() => {"
                                "for (let i = 0; i < 100; ++i) { const post = document.createElement('article');"
                                "post.style.height = '100px'; post.textContent = 'post ' + i;"
                                "document.getElementById('feed').appendChild(post); }"
                                "document.body.dataset.posts = 'in'; }, 50));</script></body>");
    const std::string label = show_column("links", "/timeline");
    ASSERT_TRUE(wait_js(label, "document.body.dataset.posts === 'in'"));
    ASSERT_TRUE(wait_js(label, "(scrollTo(0, 1200), scrollY === 1200)"));
    const std::string mark = harness->eval(label, "window.readerMark");
    count_loads(label);
    const std::string same_page =
        "window.readerMark === " + mark + " && scrollY === 1200 && document.querySelectorAll('article').length === 100";

    std::vector<std::string> expected;
    for (size_t i = 0; i + 1 < links.size(); ++i) {
        SCOPED_TRACE(links[i].name);
        // Clicks a second apart, as a reader's are.
        clock += 1500;
        click(200, static_cast<int>(20 + 50 * i));
        expected.push_back(links[i].opens);
        EXPECT_TRUE(pump_until([&] { return browser->launches().size() >= expected.size(); }));
        // Whatever tried the link has gone.
        EXPECT_TRUE(pump_until([&] { return other_views().empty(); })) << other_views().front();
        pump_for(500ms);
        EXPECT_EQ(browser->launches(), expected);
        EXPECT_EQ(harness->eval(label, same_page), "true") << harness->eval(label, "[window.readerMark, scrollY]");
        EXPECT_EQ(column_loads, 0);
    }

    clock += 1500;
    click(200, static_cast<int>(20 + 50 * (links.size() - 1)));
    EXPECT_TRUE(wait_js(label, "location.pathname === '/signin' && document.querySelector('h1')"));
    EXPECT_TRUE(pump_until([&] { return other_views().empty(); }));
    pump_for(500ms);
    EXPECT_EQ(browser->launches(), expected);
}

// A link out in the column's own window: the forwarding page loads in the column, its forward
// opens once, and the column goes back to the timeline where the user was reading.
TEST_F(LinksOut, ASameWindowLinkOutOpensOnceAndTheColumnGoesBackToItsTimeline) {
    const std::vector<Link> links = {
        {"script", "/t/script", false, out + "/article-1"},
        {"HTTP redirect", "/go", false, out + "/article-4"},
    };
    // The networks send their pages with no-store, as this site does, which keeps them out of
    // the engine's back-forward cache: back on it, the column has the page again at the place it
    // was left.
    site->page("/timeline",
               "<!doctype html><body style='margin:0'>" + link_bar(links) + "<div style='height:5000px'></div></body>");
    const std::string label = show_column("links", "/timeline");
    ASSERT_TRUE(wait_js(label, "(scrollTo(0, 1200), scrollY === 1200)"));
    std::vector<std::string> expected;
    for (size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].name);
        clock += 1500;
        click(200, static_cast<int>(20 + 50 * i));
        expected.push_back(links[i].opens);
        EXPECT_TRUE(pump_until([&] { return browser->launches().size() >= expected.size(); }));
        EXPECT_TRUE(wait_js(label,
                            "location.pathname === '/timeline' && document.readyState === 'complete' && "
                            "scrollY === 1200"))
            << harness->app().web_views().current_url(label);
        pump_for(500ms);
        EXPECT_EQ(browser->launches(), expected);
    }
    EXPECT_TRUE(other_views().empty());
}

// A page that goes to a forwarding page by itself opens nothing: no click led to it, whether it
// goes there in its own window or asks for a new one.
TEST_F(LinksOut, AForwardThatNoClickLedToOpensNothing) {
    serve_forwards_by_itself(*site, out);
    LogCapture log;
    std::vector<std::string> seen;
    show_column("idle", "/by-itself");
    const std::string refused = "refused navigation to " + out + "/unasked: no user action led to it";
    EXPECT_TRUE(pump_until([&] {
        for (auto& line : log.take()) seen.push_back(line);
        return std::any_of(seen.begin(), seen.end(), [&](auto& l) { return l.find(refused) != std::string::npos; });
    }));
    pump_for(500ms);
    EXPECT_TRUE(browser->launches().empty());
    // The new windows it asked for were never even loaded.
    EXPECT_EQ(site->requests_for("/t/unasked-window"), 0u);
    EXPECT_EQ(site->requests_for("/t/unasked-link"), 0u);
    EXPECT_TRUE(other_views().empty());
}

}  // namespace
}  // namespace tessaline::testing
