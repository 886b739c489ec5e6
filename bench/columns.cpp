// Column web views on the real engine against a loopback fixture page:
//   - time from `add_column` to the column's first "finished" page load;
//   - memory (PSS) of six columns in six profiles, process by process: the program, the shell's
//     web and network processes, the columns' ones; beside a bare GTK window holding six web
//     views in six web contexts on the same page, measured in the same run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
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
#include <string_view>
#include <vector>

#include "columns/corkboard_state.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "gui/loopback_site.hpp"
#include "gui/recording_web_views.hpp"
#include "app/app.hpp"
#include "bench/line_child.hpp"
#include "bench/main_loop.hpp"
#include "bench/process_memory.hpp"
#include "app/run.hpp"
#include "platform/gtk/gtk_desktop.hpp"

using namespace tessaline;
using Clock = std::chrono::steady_clock;
using tessaline::bench::pump_for;
using tessaline::testing::loopback_column_site;
using tessaline::bench::pump_until;
namespace fs = std::filesystem;

namespace {

// A small feed: fifty posts.
std::string feed_page() {
    std::string body = "<!doctype html><title>feed</title><style>article{margin:8px;padding:8px;border:1px solid #ccc}"
                       "</style><body>";
    for (int i = 0; i < 50; ++i) body += "<article><h2>Post " + std::to_string(i) + "</h2><p>Some text.</p></article>";
    return body;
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
        site = std::make_unique<testing::LoopbackSite>();
        site->page("/feed", feed_page());
        desktop = std::make_unique<platform::gtk::GtkDesktop>(platform::gtk::DesktopOptions{(dir / "default").string()});
        desktop->on_context_created([this](WebKitWebContext* c) { site->trust(G_OBJECT(c)); });
        platform::Services services = desktop->services();
        views = std::make_unique<testing::RecordingWebViews>(*services.web_views);
        services.web_views = views.get();
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), services);
        register_all_commands(app->commands());
        std::string feed = site->origin() + "/feed";
        app->state<CorkboardState>().site_provider = [feed](Platform) {
            return loopback_column_site(feed);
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


// ---- memory: each side runs in a child process; this process serves the fixture page and
// reads the children's process trees.

constexpr int column_count = 6;
constexpr auto settle_time = std::chrono::seconds(20);

GTlsCertificate* site_certificate(const std::string& cert_file) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file.c_str(), &error);
    if (!cert) {
        std::fprintf(stderr, "certificate: %s\n", error ? error->message : "unreadable");
        std::exit(1);
    }
    return cert;
}

void trust_site(WebKitWebContext* context, GTlsCertificate* cert) {
    webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Keeps the events for the shell and passes them on too, so the real shell page runs as it does
// in the program.
class ForwardingWebViews : public testing::RecordingWebViews {
public:
    explicit ForwardingWebViews(platform::WebViews& inner) : RecordingWebViews(inner), m_to(inner) {}

protected:
    void emit_to_shell_impl(const std::string& event, const std::string& payload) override {
        RecordingWebViews::emit_to_shell_impl(event, payload);
        m_to.emit_to_shell(event, payload);
    }

private:
    platform::WebViews& m_to;
};

// The program as it starts, on the real shell page, with ad blocking off; then six columns,
// each in a profile of its own, on the fixture page.
int memory_app(const std::string& dir, const std::string& feed, const std::string& cert_file) {
    platform::gtk::GtkDesktop desktop(platform::gtk::DesktopOptions{dir + "/default-profile"});
    GTlsCertificate* cert = site_certificate(cert_file);
    desktop.on_context_created([cert](WebKitWebContext* c) { trust_site(c, cert); });
    platform::Services services = desktop.services();
    ForwardingWebViews views(*services.web_views);
    services.web_views = &views;
    App& app = *new App(Config::built_in(), Paths::at(dir), services);
    register_all_commands(app.commands());
    app.state<CorkboardState>().site_provider = [feed](Platform) {
        return loopback_column_site(feed);
    };
    desktop.set_command_handler(
        [&app](CommandRequest r, Resolver res) { return dispatch_command(app, std::move(r), std::move(res)); });
    // The store writes the board the App holds, so the change goes there first.
    save_corkboard(app, update_corkboard(app, [](Corkboard& b) { b.adblock = false; }));
    setup(app);
    pump_until([&] { return !webkit_web_view_is_loading(desktop.shell_view()); });
    pump_for(std::chrono::seconds(1));
    say("shell");
    std::vector<std::string> ids;
    for (int i = 0; i < column_count; ++i) {
        CommandRequest request;
        request.name = "add_column";
        request.payload = Json{{"req", {{"platform", "x"}}}};
        auto answer = std::async(std::launch::async,
                                 [&] { return run_command(app, *app.commands().find(request.name), request); });
        pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        CommandReply r = answer.get();
        if (r.kind != CommandReply::Kind::json) {
            std::fprintf(stderr, "add_column failed: %s\n", r.error.c_str());
            return 1;
        }
        ids.push_back(Json::parse(r.json_text)["id"]);
    }
    auto all_finished = [&] {
        std::set<std::string> done;
        for (auto& [name, payload] : views.events())
            if (name == "corkboard://page-load" && payload["state"] == "finished") done.insert(payload["id"]);
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return done.count(id) > 0; });
    };
    if (!pump_until(all_finished, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the columns never finished loading\n");
        return 1;
    }
    say("ready");
    pump_for(settle_time);
    // What the program has allocated, read when the parent reads the process sizes.
    struct mallinfo2 heap = mallinfo2();
    std::printf("heap %zu\n", (heap.uordblks + heap.hblkhd) / 1024);
    std::fflush(stdout);
    pump_until([] { return false; }, std::chrono::hours(1));
    return 0;
}

// The engine alone: a GTK window holding six web views side by side, each in a web context of
// its own with its own data folder, on the same page.
int memory_bare(const std::string& dir, const std::string& feed, const std::string& cert_file) {
    gtk_init(nullptr, nullptr);
    GTlsCertificate* cert = site_certificate(cert_file);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_container_add(GTK_CONTAINER(window), row);
    int finished = 0;
    for (int i = 0; i < column_count; ++i) {
        std::string data = dir + "/profile-" + std::to_string(i), cache = data + "/cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        trust_site(context, cert);
        GtkWidget* view = webkit_web_view_new_with_context(context);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer count) {
                             if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                         }),
                         &finished);
        gtk_box_pack_start(GTK_BOX(row), view, TRUE, TRUE, 0);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), feed.c_str());
    }
    gtk_widget_show_all(window);
    if (!pump_until([&] { return finished >= column_count; }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the bare views never finished loading\n");
        return 1;
    }
    say("ready");
    pump_until([] { return false; }, std::chrono::hours(1));
    return 0;
}


struct Group {
    long kb = 0;
    int count = 0;
    void add(long k) {
        kb += k;
        ++count;
    }
};

struct AppFigures {
    Group program, shell_web, shell_network, column_web, column_network, other;
    long heap_kb = 0;  // what the program has allocated with malloc
    long total() const {
        return program.kb + shell_web.kb + shell_network.kb + column_web.kb + column_network.kb + other.kb;
    }
    long ours() const { return program.kb + shell_web.kb + shell_network.kb; }
};
struct BareFigures {
    Group own, web, network, other;
    long total() const { return own.kb + web.kb + network.kb + other.kb; }
};

AppFigures measure_app(const std::string& self, const fs::path& dir, const std::string& feed, const fs::path& cert) {
    bench::LineChild child({self, "memory-app", dir.string(), feed, cert.string()});
    child.wait_for_line("shell");
    std::set<pid_t> shell;
    for (pid_t pid : bench::process_tree(child.pid()))
        if (pid != child.pid()) shell.insert(pid);
    child.wait_for_line("ready");
    pump_for(settle_time);
    AppFigures f;
    for (auto& p : bench::tree_memory(child.pid())) {
        bool web = is_web_process(p), network = is_network_process(p);
        if (p.pid == child.pid()) f.program.add(p.pss_kb);
        else if (shell.count(p.pid) && web) f.shell_web.add(p.pss_kb);
        else if (shell.count(p.pid) && network) f.shell_network.add(p.pss_kb);
        else if (web) f.column_web.add(p.pss_kb);
        else if (network) f.column_network.add(p.pss_kb);
        else f.other.add(p.pss_kb);
    }
    child.wait_for_line("heap");
    std::sscanf(child.text().c_str() + child.text().find("heap "), "heap %ld", &f.heap_kb);
    return f;
}

BareFigures measure_bare(const std::string& self, const fs::path& dir, const std::string& feed, const fs::path& cert) {
    bench::LineChild child({self, "memory-bare", dir.string(), feed, cert.string()});
    child.wait_for_line("ready");
    pump_for(settle_time);
    BareFigures f;
    for (auto& p : bench::tree_memory(child.pid())) {
        if (p.pid == child.pid()) f.own.add(p.pss_kb);
        else if (is_web_process(p)) f.web.add(p.pss_kb);
        else if (is_network_process(p)) f.network.add(p.pss_kb);
        else f.other.add(p.pss_kb);
    }
    return f;
}

std::string group_text(const Group& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f MiB (%d)", bench::mib(g.kb), g.count);
    return buf;
}

int memory_report(const std::string& self, int runs) {
    char templ[] = "/tmp/tessaline-bench-memory.XXXXXX";
    fs::path dir = mkdtemp(templ);
    auto site = std::make_unique<testing::LoopbackSite>();
    site->page("/feed", feed_page());
    std::string feed = site->origin() + "/feed";
    // The views draw as on a desktop, composited, even where the test display turns that off.
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    std::vector<double> ratios, beyond;
    std::printf("memory, PSS %.0f s after %d columns in %d profiles finished loading, ad blocking off, "
                "composited; (n) is the number of processes\n",
                static_cast<double>(settle_time.count()), column_count, column_count);
    for (int run = 1; run <= runs; ++run) {
        AppFigures a = measure_app(self, dir / ("app-" + std::to_string(run)), feed, site->certificate_file());
        BareFigures b = measure_bare(self, dir / ("bare-" + std::to_string(run)), feed, site->certificate_file());
        double ratio = static_cast<double>(a.total()) / static_cast<double>(b.total());
        double extra = bench::mib(a.ours() - b.own.kb);
        ratios.push_back(ratio);
        beyond.push_back(extra);
        std::printf("run %d: Tessaline %.0f MiB: program %s, shell web %s, shell network %s, columns web %s, "
                    "columns network %s%s%s\n",
                    run, bench::mib(a.total()), group_text(a.program).c_str(), group_text(a.shell_web).c_str(),
                    group_text(a.shell_network).c_str(), group_text(a.column_web).c_str(),
                    group_text(a.column_network).c_str(), a.other.count ? ", other " : "",
                    a.other.count ? group_text(a.other).c_str() : "");
        std::printf("run %d: the program's heap in use: %.1f MiB\n", run, bench::mib(a.heap_kb));
        std::printf("run %d: bare window %.0f MiB: its own process %s, web %s, network %s%s%s\n", run,
                    bench::mib(b.total()), group_text(b.own).c_str(), group_text(b.web).c_str(),
                    group_text(b.network).c_str(), b.other.count ? ", other " : "",
                    b.other.count ? group_text(b.other).c_str() : "");
        std::printf("run %d: ratio %.2f; program and shell %.0f MiB beyond the bare window's own process\n", run,
                    ratio, extra);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(beyond.begin(), beyond.end());
    std::printf("memory over %d runs: ratio to the bare window median %.2f (%.2f-%.2f); program and shell beyond the "
                "bare window's own process median %.0f MiB (%.0f-%.0f)\n",
                runs, ratios[ratios.size() / 2], ratios.front(), ratios.back(), beyond[beyond.size() / 2],
                beyond.front(), beyond.back());
    site.reset();
    fs::remove_all(dir);
    return 0;
}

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
    if (part == "memory") return memory_report(argv[0], argc > 2 ? std::atoi(argv[2]) : 3);
    if (part == "memory-app" && argc == 5) return memory_app(argv[2], argv[3], argv[4]);
    if (part == "memory-bare" && argc == 5) return memory_bare(argv[2], argv[3], argv[4]);
    return 0;
}
