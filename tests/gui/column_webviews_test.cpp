/*
 * Integration tests of the column web views on the real GTK desktop and web engine. Each fixture
 * builds an App in a temporary directory, wraps the web-view service in a recorder and gives the
 * App a recording browser. Fixture pages come from a loopback site that every context trusts, and
 * a rules snapshot whose scripts leave marks the tests read back. Tests drive the App through its
 * commands, run off the main thread while the GTK loop is pumped, then check page-load events,
 * page JavaScript, the site's requests, the browser's opened list and captured log lines. Real
 * clicks go through xdotool against the window's X id.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "columns/column_webviews.hpp"
#include "lib/ids.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "gui/gui_harness.hpp"
#include "gui/loopback_site.hpp"
#include "gui/recording_web_views.hpp"
#include "gui/shell_program.hpp"
#include "app/run.hpp"
#include "rules/rules_bundle.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

// SetUp replaces OTHER with the site's other origin. The head script copies the marker before the
// body exists, so a value of 1 shows that the injected script ran first, exactly once.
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
        // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array
        // rather than a literal.
        char templ[] = "/tmp/tessaline-columns.XXXXXX";
        dir = mkdtemp(templ);
        site = std::make_unique<LoopbackSite>();
        std::string page = feed_page;
        // The search restarts from the front after each replacement, so the inserted origin must
        // not contain "OTHER" itself, or the loop would keep finding it.
        for (size_t at; (at = page.find("OTHER")) != std::string::npos;) page.replace(at, 5, site->other_origin());
        site->page("/feed", page);
        site->page("/second", "<!doctype html><p>second</p>");
        site->page("/frame", "<!doctype html><script>window.frameSaw = window.__qzMarker;</script>");
        site->page("/third-party-frame", "<!doctype html><a id='x' href='/elsewhere'>x</a>");
        site->page("/elsewhere", "<!doctype html><p>elsewhere</p>");

        platform::gtk::DesktopOptions options;
        options.default_profile_dir = (dir / "default-profile").string();
        desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
        // The trust hook is installed before any context exists, so every column's engine accepts
        // the loopback certificate.
        desktop->on_context_created([this](WebKitWebContext* context) { site->trust(G_OBJECT(context)); });
        platform::Services services = desktop->services();
        // The recorder keeps the events sent toward the shell (load_states reads them), and the
        // App receives the recorder and the recording browser in place of the real ones.
        views = std::make_unique<RecordingWebViews>(*services.web_views);
        services.web_views = views.get();
        services.browser = &browser;
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), services);
        register_all_commands(app->commands());

        std::string feed = site->origin() + "/feed";
        // Every platform's column starts on /feed, whatever platform add_column is given.
        app->state<CorkboardState>().site_provider = [feed](Platform) {
            return loopback_column_site(feed);
        };
        // The copy of the built-in rules gets a higher version, so the column's rules version can
        // be checked against it. common.js counts its runs in __qzMarker and keeps the QZ_CONFIG
        // it was given, and x.js leaves a mark the tests read.
        auto rules = std::make_shared<RulesSnapshot>(*built_in_rules());
        rules->version += 7;
        rules->files["injections/common.js"] = std::make_shared<const std::string>(
            "window.__qzMarker = (window.__qzMarker || 0) + 1; window.__qzConfig = QZ_CONFIG;");
        rules->files["injections/x.css"] = std::make_shared<const std::string>("h1 { color: red }");
        rules->files["injections/x.js"] = std::make_shared<const std::string>("window.__qzCleaner = 'x';");
        set_active_rules(*app, rules);

        platform::ShellSettings shell = shell_settings(*app);
        // A blank shell page is enough, because the tests need only the window and its child
        // views.
        shell.shell_url = "about:blank";
        desktop->create_main_window(shell);
    }

    void TearDown() override {
        // The window is closed before the App goes, then the desktop and site are released, in
        // that order.
        close_window_then_app(*desktop, app);
        desktop.reset();
        site.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }

    // Runs a command as the bridge does, off the main thread, and turns the loop meanwhile.
    CommandReply call(const std::string& name, Json args = Json::object()) {
        CommandRequest request;
        request.name = name;
        request.payload = std::move(args);
        const CommandEntry* entry = app->commands().find(name);
        // The command runs on its own thread because it may wait for work that only the main loop
        // does. pump_until turns the loop until the future is ready, and request and entry stay
        // alive until get returns.
        auto answer = std::async(std::launch::async, [&] { return run_command(*app, *entry, request); });
        pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
    }
    std::string add_column(Json req) {
        CommandReply r = call("add_column", {{"req", std::move(req)}});
        EXPECT_EQ(r.kind, CommandReply::Kind::json) << r.error;
        // When the reply is not JSON, the EXPECT above has already failed and an empty id is
        // returned, which the later waits will not match.
        return r.kind == CommandReply::Kind::json ? Json::parse(r.json_text)["id"].get<std::string>() : "";
    }
    std::vector<std::string> load_states(const std::string& id) {
        std::vector<std::string> out;
        // Events come back in the order they were recorded, filtered to this column's page loads.
        for (auto& [name, payload] : views->events())
            if (name == "corkboard://page-load" && payload["id"] == id) out.push_back(payload["state"]);
        return out;
    }
    bool wait_loaded(const std::string& id, size_t loads = 1) {
        return pump_until([&] {
            auto states = load_states(id);
            // loads = 2 waits for a second finished load, for example after a navigation or a
            // reload.
            return static_cast<size_t>(std::count(states.begin(), states.end(), "finished")) >= loads;
        });
    }
    std::string eval(const std::string& id, const std::string& script) {
        return evaluate_json(*desktop, app->web_views(), column_label(id), script);
    }
    bool wait_js(const std::string& id, const std::string& script) {
        // The "!!" turns any value into a boolean, so the JSON answer is exactly "true" once the
        // condition holds.
        return pump_until([&] { return eval(id, "!!(" + script + ")") == "true"; });
    }
    // Shows the column at the window's top left, 400 x 600, once the window is there.
    void place(const std::string& id) {
        // Places the column at 0,0 in a 900-high viewport, so page coordinates equal window
        // coordinates for click_on.
        CommandReply placed =
            call("set_column_bounds",
                 {{"bounds", {{{"id", id}, {"x", 0}, {"y", 0}, {"width", 400}, {"height", 600}, {"visible", true}}}},
                  {"viewport", {{"height", 900}}}});
        ASSERT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
        GtkWidget* window = desktop->window();
        ASSERT_TRUE(
            pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        GtkWidget* view = GTK_WIDGET(desktop->child_view(column_label(id)));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(view) == 400; }));
    }
    // A real click of the pointer in the middle of the page's element `element` (by its id), in
    // a column that `place` put at the window's top left.
    void click_on(const std::string& id, const std::string& element) {
        // The script returns a JSON string, which eval wraps as JSON again, so it is parsed twice.
        const std::string at = "JSON.stringify((() => { const r = document.getElementById('" + element +
                               "').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                               "Math.round(r.y + r.height / 2)]; })())";
        // For example, eval gives "\"[200,30]\""; the first parse yields the string [200,30], and
        // the second yields the array.
        Json box = Json::parse(Json::parse(eval(id, at)).get<std::string>());
        ASSERT_TRUE(box.is_array()) << box.dump();
        GtkWidget* window = desktop->window();
        std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
        // xdotool's coordinates are relative to the window, which matches the page only because
        // place put the column at the window's top left.
        std::string cmd = "xdotool mousemove --window " + xid + " " + std::to_string(box[0].get<int>()) + " " +
                          std::to_string(box[1].get<int>()) + " click 1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    fs::path dir;
    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<RecordingWebViews> views;
    RecordingBrowser browser;
    std::unique_ptr<App> app;
};

// Declared here and defined further down, next to web_processes.
size_t count_requests(LoopbackSite& site, const std::string& path);
bool has_line(LogCapture& log, std::vector<std::string>& seen, const std::string& part);

TEST_F(ColumnsOnTheEngine, InitScriptRunsBeforeThePageAndOnlyInTheTopFrame) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    // Shows that common.js ran once, and before the page's head script.
    EXPECT_EQ(eval(id, "window.pageSaw"), "1");
    // Stringified in the page: the engine's own conversion of a returned object does not keep
    // the page's key order.
    EXPECT_EQ(eval(id, "JSON.stringify(window.__qzConfig)"), R"("{\"css\":\"h1 { color: red }\",\"platform\":\"x\"}")");
    EXPECT_EQ(eval(id, "window.__qzCleaner"), "\"x\"");
    ASSERT_TRUE(wait_js(id, "document.getElementById('own').contentDocument.readyState === 'complete'"));
    // The same-origin frame saw no marker, so the injection stays in the top frame.
    EXPECT_EQ(eval(id, "String(document.getElementById('own').contentWindow.frameSaw)"), "\"undefined\"");
    EXPECT_EQ(eval(id, "String(document.getElementById('own').contentWindow.__qzMarker)"), "\"undefined\"");
    // The column was built with the snapshot whose version was raised in SetUp.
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

    // Switching the user agent reloads the column, hence the wait for a second finished load.
    CommandReply r = call("column_action", {{"id", id}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}});
    ASSERT_EQ(r.kind, CommandReply::Kind::json) << r.error;
    ASSERT_TRUE(wait_loaded(id, 2));
    EXPECT_EQ(eval(id, "navigator.userAgent"), Json(user_agent_string(UserAgentMode::mobile)).dump());
    // The last request, the reload, already carries the mobile string on the wire.
    EXPECT_EQ(site->requests().back().user_agent, user_agent_string(UserAgentMode::mobile));
    EXPECT_EQ(copy_corkboard(*app).columns.at(0).user_agent, UserAgentMode::mobile);
}

TEST_F(ColumnsOnTheEngine, ColumnsOfOneProfileShareStorageAndOthersDoNot) {
    auto build = [&](const char* id, const char* profile) {
        // Builds the views directly rather than through add_column, so the tests can give them the
        // fixed ids "a", "b" and "c" and their own profiles.
        ColumnConfig c{id, Platform::x, "", "X", profile, UserAgentMode::desktop};
        build_column_webview(*app, c);
        ASSERT_TRUE(wait_loaded(id));
    };
    build("a", "p1");
    build("b", "p1");
    build("c", "p2");
    // The Secure cookie is only set over https, which the loopback site serves.
    eval("a", "localStorage.setItem('login', 'alice'); document.cookie = 'session=alice; Secure'; 0");
    // Storage reaches the other views of the profile through the engine's storage process.
    EXPECT_TRUE(wait_js("b", "localStorage.getItem('login') === 'alice'"));
    EXPECT_TRUE(wait_js("b", "document.cookie.includes('session=alice')"));
    // A column of another profile sees neither the storage nor the cookie.
    EXPECT_EQ(eval("c", "localStorage.getItem('login')"), "null");
    EXPECT_EQ(eval("c", "document.cookie"), "\"\"");
    // Each profile's data lives in its own directory under profiles.
    EXPECT_TRUE(fs::is_directory(dir / "profiles" / "p1"));
    EXPECT_TRUE(fs::is_directory(dir / "profiles" / "p2"));
}

TEST_F(ColumnsOnTheEngine, PageLoadsArriveStartedThenFinishedWithTheColumnId) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    // A same-origin link the page's script clicks navigates inside the column, which gives the
    // second load.
    eval(id, "document.getElementById('inside').click(); 0");
    ASSERT_TRUE(wait_loaded(id, 2));
    // Exactly four states, in this order, for the two loads.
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

    // A click the page's script makes is no click of the user's.
    LogCapture log;
    std::vector<std::string> seen;
    eval(id, "document.getElementById('out').click(); 0");
    EXPECT_TRUE(pump_until([&] {
        return has_line(log, seen, "refused navigation to " + site->other_origin() + "/elsewhere: no user action");
    }));
    EXPECT_TRUE(browser.opened().empty());
    // Its address was asked for: which frame a page's own navigation is in shows at its answer.
    const size_t asked_by_script = count_requests(*site, "/elsewhere");

    ASSERT_NO_FATAL_FAILURE(place(id));
    // A real pointer click on the same link goes to the browser instead.
    ASSERT_NO_FATAL_FAILURE(click_on(id, "out"));
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 1; }));
    EXPECT_EQ(browser.opened()[0], site->other_origin() + "/elsewhere");
    ASSERT_NO_FATAL_FAILURE(click_on(id, "blank"));
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 2; }));
    EXPECT_EQ(browser.opened()[1], site->other_origin() + "/new-window");
    // A mailto link opens nothing in the browser; the count stays at 2.
    ASSERT_NO_FATAL_FAILURE(click_on(id, "mail"));
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(browser.opened().size(), 2u);
    // The column stays on its page, and the user's clicks reached the outside site only through
    // the browser.
    EXPECT_EQ(app->web_views().current_url(column_label(id)), site->origin() + "/feed");
    EXPECT_EQ(eval(id, "document.querySelector('h1').textContent"), "\"feed\"");
    // The outside address was asked for only as often as the page's script made it; the user's
    // click added nothing.
    EXPECT_EQ(count_requests(*site, "/elsewhere"), asked_by_script);
    EXPECT_EQ(count_requests(*site, "/new-window"), 0u);
}

// The engine's web processes in this test's session.
std::set<pid_t> web_processes() {
    // Collects the pids of processes whose kernel name is the engine's web process, by reading
    // comm under /proc.
    std::set<pid_t> out;
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Only all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        // Kernel names are cut to 15 characters.
        if (std::getline(comm, line) && line == "WebKitWebProces") out.insert(std::stoi(name));
    }
    return out;
}

size_t count_requests(LoopbackSite& site, const std::string& path) {
    size_t n = 0;
    // Each match adds the bool's 1.
    for (auto& r : site.requests()) n += r.path == path;
    return n;
}

bool has_line(LogCapture& log, std::vector<std::string>& seen, const std::string& part) {
    // take drains the newly captured lines into `seen`, so every call searches all lines gathered
    // so far, not only the new ones.
    for (auto& line : log.take()) seen.push_back(line);
    return std::any_of(seen.begin(), seen.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
}

TEST_F(ColumnsOnTheEngine, AColumnWhoseWebProcessEndsComesBackAndThenShowsANotice) {
    // Each case ends the column's web process one way and names the reason the log line should
    // give.
    struct Case {
        std::string name;
        std::string reason;
        std::function<void(const std::string& label, pid_t pid)> end;
    };
    std::vector<Case> cases = {
        {"killed", "crashed", [](const std::string&, pid_t pid) { ::kill(pid, SIGKILL); }},
        {"ended through the engine", "ended by the program",
         [this](const std::string& label, pid_t) {
             webkit_web_view_terminate_web_process(desktop->child_view(label));
         }},
    };
    LogCapture log;
    std::vector<std::string> seen;
    // A bystander, whose page must live through every other column's end.
    std::string other = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(other));
    eval(other, "window.__alive = 'still'; 0");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshots the web processes before the column exists, so the one it brings is the only
        // new pid.
        auto before = web_processes();
        std::string id = add_column({{"platform", "x"}});
        ASSERT_TRUE(wait_loaded(id));
        std::string label = column_label(id);
        // Its own web process: the one that came with it.
        auto process_of_column = [&](const std::set<pid_t>& known) {
            // Waits until exactly one unknown web process shows; answers -1 if pump_until gives up
            // first.
            std::set<pid_t> fresh;
            pump_until([&] {
                fresh.clear();
                for (pid_t p : web_processes())
                    if (!known.count(p)) fresh.insert(p);
                return fresh.size() == 1;
            });
            return fresh.size() == 1 ? *fresh.begin() : -1;
        };
        pid_t pid = process_of_column(before);
        ASSERT_GT(pid, 0);
        // Counts /feed requests before the end, so exactly one more means exactly one automatic
        // reload.
        size_t feeds = count_requests(*site, "/feed");

        // The first end: logged with the column and the reason, and the page is asked for again.
        auto ended_at = std::chrono::steady_clock::now();
        // All processes known just before the end. The ended pid is erased below, so the reloaded
        // column's new process is the only unknown one.
        auto known = web_processes();
        c.end(label, pid);
        ASSERT_TRUE(pump_until([&] { return count_requests(*site, "/feed") == feeds + 1; }))
            << "the page was not asked for again";
        auto back_after = std::chrono::steady_clock::now() - ended_at;
        // The reload must follow within ten seconds; the printed time shows how long it really
        // took.
        EXPECT_LT(back_after, std::chrono::seconds(10));
        std::printf("[ column %s: page asked for again %lld ms after its web process ended ]\n", c.name.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back_after).count()));
        EXPECT_TRUE(pump_until([&] {
            return has_line(log, seen, "column " + id + ": its web process ended (" + c.reason +
                                           "); loading its page again");
        }));
        ASSERT_TRUE(wait_js(id, "document.querySelector('h1') && document.querySelector('h1').textContent === 'feed'"));

        // The second end within the minute: a notice in the column, not a third load.
        known.erase(pid);
        pid_t second = process_of_column(known);
        ASSERT_GT(second, 0);
        c.end(label, second);
        ASSERT_TRUE(pump_until([&] {
            return has_line(log, seen, "column " + id + ": its web process ended (" + c.reason +
                                           ") again within a minute; showing a notice");
        }));
        // A second end within the minute shows the notice page with a reload element instead of
        // loading again.
        ASSERT_TRUE(wait_js(id, "document.getElementById('tessaline-reload')"));
        EXPECT_EQ(eval(id, "document.body.textContent.includes('(" + c.reason + ")')"), "true");
        pump_for(std::chrono::milliseconds(500));
        // After half a second there is still only the single automatic reload.
        EXPECT_EQ(count_requests(*site, "/feed"), feeds + 1);

        // Its Reload loads the page itself.
        eval(id, "document.getElementById('tessaline-reload').click(); 0");
        // The notice's Reload fetches the feed once more: the count reaches feeds + 2.
        ASSERT_TRUE(pump_until([&] { return count_requests(*site, "/feed") == feeds + 2; }));
        EXPECT_TRUE(wait_js(id, "document.querySelector('h1') && document.querySelector('h1').textContent === 'feed'"));
        EXPECT_EQ(app->web_views().current_url(label), site->origin() + "/feed");
        // The other column and the shell lived through it.
        EXPECT_EQ(eval(other, "window.__alive"), "\"still\"");
        EXPECT_NE(desktop->shell_view(), nullptr);
    }
}

// A page that navigates away on its own opens nothing; the user's own click opens once, also
// through a redirect, and a double-click on a link once.
TEST_F(ColumnsOnTheEngine, OnlyTheUsersClicksOpenTheBrowser) {
    // The timer page navigates to the other origin every 100 ms with a fresh query, /away?0,
    // /away?1 and so on.
    site->page("/timer", "<!doctype html><h1>timer</h1><script>let n = 0; setInterval(() => { location.href = '" +
                             site->other_origin() + "/away?' + (n++); }, 100);</script>");
    site->page("/links",
               "<!doctype html><body style='margin:0'>"
               "<a id='direct' href='" + site->other_origin() + "/article' style='display:block;height:150px'>direct</a>"
               "<a id='short' href='/go' style='display:block;height:150px'>short</a></body>");
    // /go answers with a redirect to the other origin.
    site->redirect("/go", site->other_origin() + "/redirected");
    // The double-click rule reads the App's clock, which only the test moves: "a second click at
    // once" stays at once however long a busy machine takes to deliver it.
    auto now = std::make_shared<std::atomic<uint64_t>>(now_ms());
    app->set_clock([now] { return now->load(); });
    LogCapture log;
    std::vector<std::string> seen;
    ColumnConfig timer{"timer", Platform::x, site->origin() + "/timer", "X", "default", UserAgentMode::desktop};
    ColumnConfig links{"links", Platform::x, site->origin() + "/links", "X", "default", UserAgentMode::desktop};
    build_column_webview(*app, timer);
    build_column_webview(*app, links);
    ASSERT_TRUE(wait_loaded("links"));
    // Timer column at x 0 to 300; links column at x 320 to 720, 400 wide.
    CommandReply placed = call(
        "set_column_bounds",
        {{"bounds", {{{"id", "timer"}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 400}, {"visible", true}},
                     {{"id", "links"}, {"x", 320}, {"y", 0}, {"width", 400}, {"height", 400}, {"visible", true}}}},
         {"viewport", {{"height", 900}}}});
    ASSERT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
    GtkWidget* window = desktop->window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));

    // Five of the page's own navigations, however long a busy machine takes to run them: each
    // refused and logged, none opened.
    EXPECT_TRUE(pump_until([&] { return count_requests(*site, "/away") >= 5; }, std::chrono::seconds(30)))
        << "the timer did not run";
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_TRUE(has_line(log, seen, "refused navigation to " + site->other_origin() + "/away?"));
    EXPECT_TRUE(has_line(log, seen, "no user action led to it"));
    EXPECT_EQ(eval("timer", "document.querySelector('h1').textContent"), "\"timer\"");

    std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    auto click = [&](int x, int y) {
        std::string cmd = "xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y) +
                          " click 1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    };
    // x 400 is 80 pixels into the links column, and y 70 falls in the first 150-pixel block, the
    // direct link.
    click(400, 70);
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 1; }));
    EXPECT_EQ(browser.opened()[0], site->other_origin() + "/article");
    // A second click on it at once, the end of a double-click, opens nothing more.
    click(400, 75);
    EXPECT_TRUE(pump_until([&] { return has_line(log, seen, "this column opened it less than a second ago"); }));
    EXPECT_EQ(browser.opened().size(), 1u);
    // The short link's redirect is the click's too.
    *now += 1500;
    // y 220 falls in the second 150-pixel block, from 150 to 300: the short link.
    click(400, 220);
    ASSERT_TRUE(pump_until([&] { return browser.opened().size() == 2; }));
    EXPECT_EQ(browser.opened()[1], site->other_origin() + "/redirected");
    pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(browser.opened().size(), 2u);
    // The links column stays on its page after both opens.
    EXPECT_EQ(app->web_views().current_url("col-links"), site->origin() + "/links");
    // Decided before anything was asked for: the outside site heard only of the browser.
    EXPECT_EQ(count_requests(*site, "/article"), 0u);
    EXPECT_EQ(count_requests(*site, "/go"), 1u);
    EXPECT_EQ(count_requests(*site, "/redirected"), 0u);
}

// The window can go while the page's last commands are on their way: placing and removing a
// column then reaches for no widget that went with it.
TEST_F(ColumnsOnTheEngine, APlacementAndARemovalAfterTheWindowWentTouchNothingOfIt) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    // A cast of a freed widget is only a warning of GObject's, then a wild write.
    static int gobject_warnings = 0;
    gobject_warnings = 0;
    guint handler = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++gobject_warnings; }, nullptr);
    // Destroys the window first, then sends placement and removal as if they were still on their
    // way.
    gtk_widget_destroy(desktop->window());
    pump_for(std::chrono::milliseconds(50));
    CommandReply placed = call(
        "set_column_bounds",
        {{"bounds", {{{"id", id}, {"x", 40}, {"y", 0}, {"width", 300}, {"height", 400}, {"visible", true}}}},
         {"viewport", {{"height", 900}}}});
    EXPECT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
    CommandReply removed = call("remove_column", {{"id", id}});
    EXPECT_EQ(removed.kind, CommandReply::Kind::json) << removed.error;
    // The removal still drops the column's view from the web-view service.
    EXPECT_FALSE(app->web_views().exists(column_label(id)));
    g_log_remove_handler("GLib-GObject", handler);
    EXPECT_EQ(gobject_warnings, 0);
}

// The page hides every column for a dialog while its last placement is on its way: the columns
// end hidden, every time.
TEST_F(ColumnsOnTheEngine, AHideDuringAPlacementLeavesNoColumnOverTheDialog) {
    std::vector<std::string> ids;
    Json bounds = Json::array();
    for (int i = 0; i < 3; ++i) {
        ids.push_back(add_column({{"platform", "x"}}));
        bounds.push_back({{"id", ids.back()}, {"x", 10 + 310 * i}, {"y", 100}, {"width", 300}, {"height", 400},
                          {"visible", true}});
    }
    // A column counts as shown only if it is both visible and child-visible in its container.
    auto visible = [&](const std::string& id) {
        GtkWidget* view = GTK_WIDGET(desktop->child_view(column_label(id)));
        // A hidden column view is unmapped: out of its container's map, not out of its layout.
        return gtk_widget_get_visible(view) && gtk_widget_get_child_visible(view);
    };
    int shown_over_dialog = 0;
    // The two commands race, so the test repeats 40 times to give an overlap many chances to show.
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(call("set_columns_visible", {{"visible", true}}).kind, CommandReply::Kind::json);
        // Like call, but answers the future without pumping, so the placement and the hide run at
        // the same time.
        auto run = [&](std::string name, Json args) {
            return std::async(std::launch::async, [this, name, args] {
                CommandRequest request;
                request.name = name;
                request.payload = args;
                return run_command(*app, *app->commands().find(name), request);
            });
        };
        auto placed = run("set_column_bounds", {{"bounds", bounds}, {"viewport", {{"height", 900}}}});
        auto hidden = run("set_columns_visible", {{"visible", false}});
        auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        ASSERT_TRUE(pump_until([&] { return ready(placed) && ready(hidden); }));
        ASSERT_EQ(placed.get().kind, CommandReply::Kind::json);
        ASSERT_EQ(hidden.get().kind, CommandReply::Kind::json);
        // Adds 1 for each column still shown after both commands finished.
        for (auto& id : ids) shown_over_dialog += visible(id);
    }
    EXPECT_EQ(shown_over_dialog, 0);
}

// A column's view waits for its first page in the shell page's colour, not the engine's white,
// also when another load takes the place of one that never answered; a page that sets no
// background of its own is then drawn on white, as the engine draws it.
TEST_F(ColumnsOnTheEngine, AColumnWaitsInThePagesColourThenShowsItsPageOnTheEnginesWhite) {
    // Requests for /held and /held-too are never answered, so the column's first load cannot
    // finish.
    site->hold("/held");
    site->hold("/held-too");
    std::string held = site->origin() + "/held";
    app->state<CorkboardState>().site_provider = [held](Platform) { return loopback_column_site(held); };
    std::string id = add_column({{"platform", "x"}});
    CommandReply placed = call("set_column_bounds", {{"bounds", {{{"id", id}, {"x", 0}, {"y", 0}, {"width", 420},
                                                                  {"height", 600}, {"visible", true}}}},
                                                     {"viewport", {{"height", 900}}}});
    ASSERT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
    // A point of the view below the feed page's text.
    auto inside = [] { return Screen().at(200, 400); };
    auto finished = [&] {
        auto states = load_states(id);
        return std::count(states.begin(), states.end(), "finished");
    };
    auto asked = [&](const std::string& path) {
        auto seen = site->requests();
        return std::any_of(seen.begin(), seen.end(), [&](auto& r) { return r.path == path; });
    };
    auto stays_in_page_colour = [&](const char* step) {
        SCOPED_TRACE(step);
        // Within 2 of page_bg on each channel, and still after another half second, so a late
        // repaint to white would fail.
        EXPECT_TRUE(pump_until([&] { return near(inside(), page_bg, 2); }))
            << "still " << inside().r << "," << inside().g << "," << inside().b;
        pump_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(near(inside(), page_bg, 2)) << inside().r << "," << inside().g << "," << inside().b;
    };
    ASSERT_TRUE(pump_until([&] { return asked("/held"); }));
    stays_in_page_colour("the first page never answers");
    EXPECT_EQ(finished(), 0);

    // Loading another held page replaces the first load while the view keeps the page colour.
    app->web_views().load_url(column_label(id), site->origin() + "/held-too");
    ASSERT_TRUE(pump_until([&] { return asked("/held-too"); }));
    stays_in_page_colour("a second load cancels the first");

    app->web_views().load_url(column_label(id), site->origin() + "/feed");
    // Waits for the finished load of /feed itself, not merely any finished load of the column.
    ASSERT_TRUE(pump_until([&] {
        for (auto& [name, payload] : views->events())
            if (name == "corkboard://page-load" && payload["id"] == id && payload["state"] == "finished" &&
                payload["url"] == site->origin() + "/feed")
                return true;
        return false;
    }));
    // The feed sets no background, so once it is shown the same pixel turns white.
    EXPECT_TRUE(pump_until([&] { return near(inside(), Rgb{0xff, 0xff, 0xff}, 2); }))
        << "still " << inside().r << "," << inside().g << "," << inside().b;
}

TEST_F(ColumnsOnTheEngine, SnapshotAnswersJpegBytes) {
    std::string id = add_column({{"platform", "x"}});
    ASSERT_TRUE(wait_loaded(id));
    CommandReply placed = call("set_column_bounds", {{"bounds", {{{"id", id}, {"x", 0}, {"y", 0}, {"width", 420},
                                                                  {"height", 600}, {"visible", true}}}},
                                                     {"viewport", {{"height", 900}}}});
    ASSERT_EQ(placed.kind, CommandReply::Kind::json) << placed.error;
    // Gives the placed view time to draw before the snapshot.
    pump_for(std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    CommandReply r = call("snapshot_column", {{"id", id}});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.kind, CommandReply::Kind::bytes) << r.error;
    ASSERT_GT(r.bytes.size(), 100u);
    // Every JPEG starts with the bytes FF D8 FF, its start-of-image marker.
    EXPECT_EQ(r.bytes[0], 0xff);
    EXPECT_EQ(r.bytes[1], 0xd8);
    EXPECT_EQ(r.bytes[2], 0xff);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tessaline::testing
