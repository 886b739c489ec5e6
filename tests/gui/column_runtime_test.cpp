#include <gtest/gtest.h>

#include <chrono>

#include "gui/gui_harness.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/resources.hpp"
#include "unit/fakes/loopback_http_server.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The column script as the column views assemble it: configuration, runtime, cleaner.
std::string column_script(const std::string& platform, const std::string& css) {
    Json config = Json::object();
    config["css"] = css;
    config["platform"] = platform;
    return "(() => {\n\"use strict\";\nconst QZ_CONFIG = " + to_compact(config) + ";\n" +
           embedded_file("injections/common.js").value_or("") + "\n" +
           embedded_file("injections/" + platform + ".js").value_or("") + "\n})();";
}

// Counts the runs of the registered cleaners; registered after the network's cleaner.
constexpr const char* count_runs =
    "window.__qzRuns = 0; window.__tessaline.register(() => { window.__qzRuns++; });";

// The column runtime inside WebKitGTK, the engine the columns really use: it has no idle
// callback, and a view placed out of sight gets no animation frames.
class ColumnRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<GuiHarness>();
        harness->open_shell();
        server = std::make_unique<LoopbackHttpServer>();
        std::string page = read_file(fs::path(TESSALINE_SOURCE_DIR) / "tests/web/fixtures/runtime.html");
        server->set("/runtime.html", HttpResponse{200, std::move(page), true, {{"Content-Type", "text/html; charset=utf-8"}}});
    }

    void open(const platform::LogicalRect& bounds) {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = server->base_url() + "runtime.html";
        spec.init_scripts = {column_script("x", "#plain { color: rgb(1, 2, 3); }"), count_runs};
        spec.bounds = bounds;
        harness->app().web_views().create(spec);
        // A loaded machine can take long to start the web process.
        ASSERT_TRUE(harness->wait_for_js(label, "document.readyState === 'complete' && window.__qzRuns > 0", 60s));
    }

    int runs() { return std::stoi(harness->eval(label, "window.__qzRuns")); }

    // Waits for the run count to pass `since`, pumping the loop; answers how long it took.
    std::chrono::milliseconds wait_for_run(int since) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(harness->wait_for_js(label, "window.__qzRuns > " + std::to_string(since), 5s));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    WebKitWebView* view() { return harness->desktop().child_view(label); }

    std::unique_ptr<GuiHarness> harness;
    std::unique_ptr<LoopbackHttpServer> server;
    const std::string label = "col-runtime";
};

TEST_F(ColumnRuntime, RunsWithoutAnIdleCallbackAndCollapsesBurstsIntoOneRun) {
    open({0, 0, 420, 600});
    EXPECT_EQ(harness->eval(label, "typeof window.requestIdleCallback"), "\"undefined\"");
    EXPECT_EQ(harness->eval(label, "document.documentElement.className"), "\"tessaline qz-x\"");
    EXPECT_EQ(harness->eval(label, "getComputedStyle(document.getElementById('plain')).color"), "\"rgb(1, 2, 3)\"");
    EXPECT_EQ(harness->eval(label, "document.getElementById('banner').dataset.qzHidden"), "\"appstore-banner\"");
    EXPECT_EQ(harness->eval(label, "document.getElementById('login-dialog').hasAttribute('data-qz-hidden')"), "false");

    pump_for(400ms);
    int before = std::stoi(harness->eval(label,
                                         "(() => { const f = document.getElementById('feed');"
                                         " for (let i = 0; i < 500; i++) f.append(document.createElement('p'));"
                                         " return window.__qzRuns; })()"));
    wait_for_run(before);
    pump_for(500ms);
    EXPECT_EQ(runs(), before + 1);
}

TEST_F(ColumnRuntime, AViewOutOfSightIsStillCleanedWithinTheIdleTimeOut) {
    open({-10000, 0, 400, 600});  // where column views wait for their place: no frames there
    pump_for(400ms);
    int before = std::stoi(harness->eval(label,
                                         "document.getElementById('feed').append(document.createElement('p'));"
                                         " window.__qzRuns"));
    auto took = wait_for_run(before);
    EXPECT_LT(took, 1500ms);
}

TEST_F(ColumnRuntime, AHiddenViewRunsNothingUntilShownThenOnce) {
    open({0, 0, 420, 600});
    harness->app().web_views().hide(label);
    ASSERT_TRUE(harness->wait_for_js(label, "document.hidden === true"));
    int before = runs();
    // Hidden pages get their timers throttled to one a second, so the page changes slowly.
    harness->eval(label,
                  "window.__qzTicks = 0; window.__qzTimer = setInterval(() => {"
                  " document.getElementById('feed').append(document.createElement('p'));"
                  " if (++window.__qzTicks === 6) clearInterval(window.__qzTimer); }, 25); 0");
    ASSERT_TRUE(harness->wait_for_js(label, "window.__qzTicks === 6"));
    pump_for(500ms);
    EXPECT_EQ(runs(), before);
    harness->app().web_views().show(label);
    wait_for_run(before);
    pump_for(600ms);
    EXPECT_EQ(runs(), before + 1);
}

TEST_F(ColumnRuntime, APasteIntoAPasswordFieldSurvivesCancellingListeners) {
    open({0, 0, 420, 600});
    harness->eval(label,
                  "window.__qzSeen = 0; const stop = (e) => { window.__qzSeen++; e.preventDefault(); };"
                  " for (const type of ['paste', 'beforeinput']) {"
                  "   for (const target of [window, document, ...document.querySelectorAll('input')]) {"
                  "     target.addEventListener(type, stop, true); target.addEventListener(type, stop, false); } }"
                  " window.onpaste = stop; 0");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto paste_into = [&](const std::string& id) {
        gtk_clipboard_set_text(clipboard, "s3cret-Pa55", -1);
        pump_for(50ms);
        harness->eval(label, "document.getElementById('" + id + "').focus(); 0");
        webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_PASTE);
        pump_for(300ms);
        return harness->eval(label, "document.getElementById('" + id + "').value");
    };
    EXPECT_EQ(paste_into("pw"), "\"s3cret-Pa55\"");
    EXPECT_EQ(harness->eval(label, "window.__qzSeen"), "0");
    // The same listeners cancel a paste into an ordinary field.
    EXPECT_EQ(paste_into("search"), "\"\"");
    EXPECT_NE(harness->eval(label, "window.__qzSeen"), "0");
}

// Every column script, assembled from the bundle as the column views do, parses in the
// engine; a style sheet with quotes, a comment end, a back-tick and U+2028 stays data.
TEST_F(ColumnRuntime, EveryAssembledColumnScriptParses) {
    open({0, 0, 420, 600});
    const std::string hostile_css = "a[title=\"x\"]::after { content: '*/ ` \u2028 </script>'; }";
    for (const std::string platform : {"x", "threads", "facebook", "linkedin", "instagram", "tiktok"}) {
        SCOPED_TRACE(platform);
        std::string css = embedded_file("injections/" + platform + ".css").value_or("");
        ASSERT_FALSE(css.empty());
        ASSERT_FALSE(embedded_file("injections/" + platform + ".js").value_or("").empty());
        for (const std::string& sheet : {css, hostile_css}) {
            std::string literal = Json(column_script(platform, sheet)).dump();
            EXPECT_EQ(harness->eval(label, "(() => { try { new Function(" + literal +
                                               "); return 'parsed'; } catch (e) { return String(e); } })()"),
                      "\"parsed\"");
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
