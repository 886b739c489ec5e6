#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "gui/gui_harness.hpp"
#include "gui/loopback_site.hpp"
#include "gui/recording_web_views.hpp"
#include "app/run.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline::testing {
namespace {

const char* feed_page = R"(<!doctype html><html><head><script>
window.pageSaw = window.__qzMarker;
</script></head><body><h1>feed</h1>
<a id="out" href="OTHER/elsewhere">out</a>
<a id="blank" target="_blank" href="OTHER/new-window">new</a>
<a id="inside" href="/second">inside</a>
<a id="mail" href="mailto:someone@example.org">mail</a>
<iframe id="own" src="/frame"></iframe>
<iframe id="third" src="OTHER/third-party-frame"></iframe>
</body></html>)";

// A real desktop with the columns' network served from loopback fixture pages.
class ColumnsOnTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tessaline-columns.XXXXXX";
        dir = mkdtemp(templ);
        site = std::make_unique<LoopbackSite>(dir / "site");
        std::string page = feed_page;
        for (size_t at; (at = page.find("OTHER")) != std::string::npos;) page.replace(at, 5, site->other_origin());
        site->page("/feed", page);
        site->page("/second", "<!doctype html><p>second</p>");
        site->page("/frame", "<!doctype html><script>window.frameSaw = window.__qzMarker;</script>");
        site->page("/third-party-frame", "<!doctype html><a id='x' href='/elsewhere'>x</a>");
        site->page("/elsewhere", "<!doctype html><p>elsewhere</p>");

        platform::gtk::DesktopOptions options;
        options.default_profile_dir = (dir / "default-profile").string();
        desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
        desktop->on_context_created([this](WebKitWebContext* context) { site->trust(G_OBJECT(context)); });
        platform::Services services = desktop->services();
        views = std::make_unique<RecordingWebViews>(*services.web_views);
        services.web_views = views.get();
        services.browser = &browser;
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), services);
        register_all_commands(app->commands());

        std::string feed = site->origin() + "/feed";
        app->state<CorkboardState>().site_provider = [feed](Platform) {
            return loopback_column_site(feed);
        };
        auto rules = std::make_shared<RulesSnapshot>(*built_in_rules());
        rules->version += 7;
        rules->files["injections/common.js"] = std::make_shared<const std::string>(
            "window.__qzMarker = (window.__qzMarker || 0) + 1; window.__qzConfig = QZ_CONFIG;");
        rules->files["injections/x.css"] = std::make_shared<const std::string>("h1 { color: red }");
        rules->files["injections/x.js"] = std::make_shared<const std::string>("window.__qzCleaner = 'x';");
        set_active_rules(*app, rules);

        platform::ShellSettings shell = shell_settings(*app);
        shell.shell_url = "about:blank";
        desktop->create_main_window(shell);
    }

    void TearDown() override {
        close_window_then_app(*desktop, app);
        desktop.reset();
        site.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs a command as the bridge does, off the main thread, and turns the loop meanwhile.
    CommandReply call(const std::string& name, Json args = Json::object()) {
        CommandRequest request;
        request.name = name;
        request.payload = std::move(args);
        const CommandEntry* entry = app->commands().find(name);
        auto answer = std::async(std::launch::async, [&] { return run_command(*app, *entry, request); });
        pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
    }
    std::string add_column(Json req) {
        CommandReply r = call("add_column", {{"req", std::move(req)}});
        EXPECT_EQ(r.kind, CommandReply::Kind::json) << r.error;
        return r.kind == CommandReply::Kind::json ? Json::parse(r.json_text)["id"].get<std::string>() : "";
    }
    std::vector<std::string> load_states(const std::string& id) {
        std::vector<std::string> out;
        for (auto& [name, payload] : views->events())
            if (name == "corkboard://page-load" && payload["id"] == id) out.push_back(payload["state"]);
        return out;
    }
    bool wait_loaded(const std::string& id, size_t loads = 1) {
        return pump_until([&] {
            auto states = load_states(id);
            return static_cast<size_t>(std::count(states.begin(), states.end(), "finished")) >= loads;
        });
    }
    std::string eval(const std::string& id, const std::string& script) {
        return app->web_views().evaluate_json(column_label(id), script);
    }
    bool wait_js(const std::string& id, const std::string& script) {
        return pump_until([&] { return eval(id, "!!(" + script + ")") == "true"; });
    }

    fs::path dir;
    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<RecordingWebViews> views;
    RecordingBrowser browser;
    std::unique_ptr<App> app;
};

TEST_F(ColumnsOnTheEngine, InitScriptRunsBeforeThePageAndOnlyInTheTopFrame) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    EXPECT_EQ(eval(id, "window.pageSaw"), "1");
    // Stringified in the page: the engine's own conversion of a returned object does not keep
    // the page's key order.
    EXPECT_EQ(eval(id, "JSON.stringify(window.__qzConfig)"), R"("{\"css\":\"h1 { color: red }\",\"platform\":\"x\"}")");
    EXPECT_EQ(eval(id, "window.__qzCleaner"), "\"x\"");
    ASSERT_TRUE(wait_js(id, "document.getElementById('own').contentDocument.readyState === 'complete'"));
    EXPECT_EQ(eval(id, "String(document.getElementById('own').contentWindow.frameSaw)"), "\"undefined\"");
    EXPECT_EQ(eval(id, "String(document.getElementById('own').contentWindow.__qzMarker)"), "\"undefined\"");
    EXPECT_EQ(column_rules_version(*app, column_label(id)), current_rules(*app)->version);
}

TEST_F(ColumnsOnTheEngine, UserAgentIsExactInThePageAndOnTheWire) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    EXPECT_EQ(eval(id, "navigator.userAgent"), Json(user_agent_string(UserAgentMode::desktop)).dump());
    auto requests = site->requests();
    auto feed = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/feed"; });
    ASSERT_NE(feed, requests.end());
    EXPECT_EQ(feed->user_agent, user_agent_string(UserAgentMode::desktop));

    CommandReply r = call("column_action", {{"id", id}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}});
    ASSERT_EQ(r.kind, CommandReply::Kind::json) << r.error;
    ASSERT_TRUE(wait_loaded(id, 2));
    EXPECT_EQ(eval(id, "navigator.userAgent"), Json(user_agent_string(UserAgentMode::mobile)).dump());
    EXPECT_EQ(site->requests().back().user_agent, user_agent_string(UserAgentMode::mobile));
    EXPECT_EQ(copy_corkboard(*app).columns.at(0).user_agent, UserAgentMode::mobile);
}

TEST_F(ColumnsOnTheEngine, ColumnsOfOneProfileShareStorageAndOthersDoNot) {
    auto build = [&](const char* id, const char* profile) {
        ColumnConfig c{id, Platform::x, "", "X", profile, UserAgentMode::desktop};
        build_column_webview(*app, c);
        ASSERT_TRUE(wait_loaded(id));
    };
    build("a", "p1");
    build("b", "p1");
    build("c", "p2");
    eval("a", "localStorage.setItem('login', 'alice'); document.cookie = 'session=alice; Secure'; 0");
    // Storage reaches the other views of the profile through the engine's storage process.
    EXPECT_TRUE(wait_js("b", "localStorage.getItem('login') === 'alice'"));
    EXPECT_TRUE(wait_js("b", "document.cookie.includes('session=alice')"));
    EXPECT_EQ(eval("c", "localStorage.getItem('login')"), "null");
    EXPECT_EQ(eval("c", "document.cookie"), "\"\"");
    EXPECT_TRUE(fs::is_directory(dir / "profiles" / "p1"));
    EXPECT_TRUE(fs::is_directory(dir / "profiles" / "p2"));
}

TEST_F(ColumnsOnTheEngine, PageLoadsArriveStartedThenFinishedWithTheColumnId) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    eval(id, "document.getElementById('inside').click(); 0");
    ASSERT_TRUE(wait_loaded(id, 2));
    EXPECT_EQ(load_states(id), (std::vector<std::string>{"started", "finished", "started", "finished"}));
    std::vector<std::string> urls;
    for (auto& [name, payload] : views->events())
        if (name == "corkboard://page-load") urls.push_back(payload["url"]);
    EXPECT_EQ(urls.back(), site->origin() + "/second");
}

TEST_F(ColumnsOnTheEngine, RefusedLinksGoToTheBrowserAndFramesNever) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    // The third-party frame loaded, and nothing was handed on for it.
    ASSERT_TRUE(pump_until([&] {
        for (auto& r : site->requests())
            if (r.path == "/third-party-frame") return true;
        return false;
    }));
    pump_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(browser.opened().empty());

    eval(id, "document.getElementById('out').click(); 0");
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 1; }));
    EXPECT_EQ(browser.opened()[0], site->other_origin() + "/elsewhere");
    eval(id, "document.getElementById('blank').click(); 0");
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 2; }));
    EXPECT_EQ(browser.opened()[1], site->other_origin() + "/new-window");
    eval(id, "document.getElementById('mail').click(); 0");
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(browser.opened().size(), 2u);
    // The column stays on its page.
    EXPECT_EQ(app->web_views().current_url(column_label(id)), site->origin() + "/feed");
    EXPECT_EQ(eval(id, "document.querySelector('h1').textContent"), "\"feed\"");
}

TEST_F(ColumnsOnTheEngine, SnapshotAnswersJpegBytes) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    CommandReply placed = call("set_column_bounds", {{"bounds", {{{"id", id}, {"x", 0}, {"y", 0}, {"width", 420},
                                                                  {"height", 600}, {"visible", true}}}},
                                                     {"viewport", {{"height", 900}}}});
    ASSERT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
    pump_for(std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    CommandReply r = call("snapshot_column", {{"id", id}});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.kind, CommandReply::Kind::bytes) << r.error;
    ASSERT_GT(r.bytes.size(), 100u);
    EXPECT_EQ(r.bytes[0], 0xff);
    EXPECT_EQ(r.bytes[1], 0xd8);
    EXPECT_EQ(r.bytes[2], 0xff);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tessaline::testing
