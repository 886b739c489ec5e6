// Column web views on the real engine against a loopback fixture page:
//   - time from `add_column` to the column's first "finished" page load;
//   - memory (resident set of the app and its web processes) with 1, 3 and 6 columns open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "columns/corkboard_state.hpp"
#include "commands/commands.hpp"
#include "gui/loopback_site.hpp"
#include "gui/recording_web_views.hpp"
#include "app/app.hpp"
#include "bench/main_loop.hpp"
#include "app/run.hpp"
#include "platform/gtk/gtk_desktop.hpp"

using namespace tessaline;
using Clock = std::chrono::steady_clock;
using tessaline::bench::pump_for;
using tessaline::bench::pump_until;
namespace fs = std::filesystem;

namespace {

// Resident memory of this process and every process below it, in kB.
long tree_rss_kb() {
    std::map<int, int> parent;
    std::map<int, long> rss;
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        int pid = std::stoi(name), ppid = 0;
        long kb = 0;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
            if (line.rfind("VmRSS:", 0) == 0) kb = std::stol(line.substr(6));
        }
        parent[pid] = ppid;
        rss[pid] = kb;
    }
    std::set<int> tree{getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [pid, ppid] : parent)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    long total = 0;
    for (int pid : tree) total += rss[pid];
    return total;
}

struct Bench {
    fs::path dir;
    std::unique_ptr<testing::LoopbackSite> site;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<testing::RecordingWebViews> views;
    std::unique_ptr<App> app;

    Bench() {
        char templ[] = "/tmp/tessaline-bench-columns.XXXXXX";
        dir = mkdtemp(templ);
        site = std::make_unique<testing::LoopbackSite>(dir / "site");
        std::string body = "<!doctype html><title>feed</title><style>article{margin:8px;padding:8px;border:1px solid #ccc}"
                           "</style><body>";
        for (int i = 0; i < 50; ++i) body += "<article><h2>Post " + std::to_string(i) + "</h2><p>Some text.</p></article>";
        site->page("/feed", body);
        desktop = std::make_unique<platform::gtk::GtkDesktop>(platform::gtk::DesktopOptions{(dir / "default").string()});
        desktop->on_context_created([this](WebKitWebContext* c) { site->trust(G_OBJECT(c)); });
        platform::Services services = desktop->services();
        views = std::make_unique<testing::RecordingWebViews>(*services.web_views);
        services.web_views = views.get();
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), services);
        register_all_commands(app->commands());
        std::string feed = site->origin() + "/feed";
        app->state<CorkboardState>().site_provider = [feed](Platform) {
            return ColumnSite{feed, {"localhost"}, NavigationAllowList{{"localhost"}, {}}};
        };
        platform::ShellSettings shell = shell_settings(*app);
        shell.shell_url = "about:blank";
        desktop->create_main_window(shell);
    }
    ~Bench() {
        app.reset();
        if (desktop->window()) gtk_widget_destroy(desktop->window());
        pump_for(std::chrono::milliseconds(100));
        desktop.reset();
        site.reset();
        fs::remove_all(dir);
    }

    CommandReply call(const std::string& name, Json args) {
        CommandRequest request;
        request.name = name;
        request.payload = std::move(args);
        const CommandEntry* entry = app->commands().find(name);
        auto answer = std::async(std::launch::async, [&] { return run_command(*app, *entry, request); });
        pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get();
    }
    bool finished(const std::string& id) {
        for (auto& [name, payload] : views->events())
            if (name == "corkboard://page-load" && payload["id"] == id && payload["state"] == "finished") return true;
        return false;
    }
    // Adds a column and answers the milliseconds until its first finished load.
    std::pair<std::string, double> add_and_load() {
        auto start = Clock::now();
        CommandReply r = call("add_column", {{"req", {{"platform", "x"}}}});
        if (r.kind != CommandReply::Kind::json) {
            std::fprintf(stderr, "add_column failed: %s\n", r.error.c_str());
            std::exit(1);
        }
        std::string id = Json::parse(r.json_text)["id"];
        if (!pump_until([&] { return finished(id); })) {
            std::fprintf(stderr, "column %s never finished loading\n", id.c_str());
            std::exit(1);
        }
        return {id, std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
    }
};

}  // namespace

// Each part runs in a process of its own, so web processes of one part do not count in the
// other's memory.
int main(int argc, char** argv) {
    std::string part = argc > 1 ? argv[1] : "";
    if (part.empty()) {
        int a = std::system((std::string("'") + argv[0] + "' timing").c_str());
        int b = std::system((std::string("'") + argv[0] + "' memory").c_str());
        return a == 0 && b == 0 ? 0 : 1;
    }
    if (part == "timing") {
        Bench b;
        std::vector<double> times;
        for (int i = 0; i < 10; ++i) {
            auto [id, ms] = b.add_and_load();
            times.push_back(ms);
            b.call("remove_column", {{"id", id}});
        }
        std::vector<double> later(times.begin() + 1, times.end());
        std::sort(later.begin(), later.end());
        std::printf("add_column to first finished page load: first %.0f ms; then median %.0f ms, min %.0f ms, max %.0f ms "
                    "(9 more, each a new profile)\n",
                    times[0], later[later.size() / 2], later.front(), later.back());
    }
    if (part == "memory") {
        Bench b;
        pump_for(std::chrono::seconds(1));
        std::printf("memory (RSS of the app and its web processes): no columns %.0f MB\n", tree_rss_kb() / 1024.0);
        int open = 0;
        for (int target : {1, 3, 6}) {
            while (open < target) {
                b.add_and_load();
                ++open;
            }
            pump_for(std::chrono::seconds(2));
            std::printf("memory with %d column%s on the same page: %.0f MB\n", target, target == 1 ? "" : "s",
                        tree_rss_kb() / 1024.0);
        }
    }
    return 0;
}
