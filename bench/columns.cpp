// Column web views on the real engine against a loopback fixture page:
//   - time from `add_column` to the column's first "finished" page load;
//   - memory (PSS) of six columns in six profiles, process by process: the program, the shell's
//     web and network processes, the columns' ones; beside a bare GTK window holding six web
//     views in six web contexts on the same page, measured in the same run;
//   - memory (resident and PSS) of the program and its engine processes after columns were
//     added and removed one after another, beside the same program before those rounds, and
//     beside a program whose profiles' contexts are kept for its whole life (as they were
//     before a context ended with its last view), each measured in the same run.
// Reports: timing, memory [RUNS], rounds [ROUNDS]; without one, each in turn.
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
#include <functional>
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

// Runs a command as the bridge does, on a thread of its own, while the loop turns.
CommandReply call_command(App& app, const std::string& name, Json args) {
    CommandRequest request;
    request.name = name;
    request.payload = std::move(args);
    const CommandEntry* entry = app.commands().find(name);
    auto answer = std::async(std::launch::async, [&] { return run_command(app, *entry, request); });
    pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

// Adds a column of X; exits when that fails.
std::string add_x_column(App& app) {
    CommandReply r = call_command(app, "add_column", {{"req", {{"platform", "x"}}}});
    if (r.kind != CommandReply::Kind::json) {
        std::fprintf(stderr, "add_column failed: %s\n", r.error.c_str());
        std::exit(1);
    }
    return Json::parse(r.json_text)["id"];
}

bool has_finished(testing::RecordingWebViews& views, const std::string& id) {
    for (auto& [name, payload] : views.events())
        if (name == "corkboard://page-load" && payload["id"] == id && payload["state"] == "finished") return true;
    return false;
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

    CommandReply call(const std::string& name, Json args) { return call_command(*app, name, std::move(args)); }
    // Adds a column and answers the milliseconds until its first finished load.
    std::pair<std::string, double> add_and_load() {
        auto start = Clock::now();
        std::string id = add_x_column(*app);
        if (!pump_until([&] { return has_finished(*views, id); })) {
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

using ProgramWork = std::function<int(App&, ForwardingWebViews&, platform::gtk::GtkDesktop&)>;

// The program as it starts, on the real shell page, with ad blocking off and its desktop's
// `options`; `work` runs once the shell has loaded.
int run_program_side(const std::string& dir, const std::string& feed, const std::string& cert_file,
                     platform::gtk::DesktopOptions options, const ProgramWork& work) {
    options.default_profile_dir = dir + "/default-profile";
    platform::gtk::GtkDesktop desktop(options);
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
    return work(app, views, desktop);
}

// Six columns, each in a profile of its own, on the fixture page.
int memory_app(App& app, ForwardingWebViews& views) {
    say("shell");
    std::vector<std::string> ids;
    for (int i = 0; i < column_count; ++i) ids.push_back(add_x_column(app));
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

// What the parts measuring children serve them: the fixture page, and a folder for their data.
struct ChildrenRig {
    fs::path dir;
    std::unique_ptr<testing::LoopbackSite> site = std::make_unique<testing::LoopbackSite>();
    std::string feed;

    explicit ChildrenRig(std::string folder_template) : dir(mkdtemp(folder_template.data())) {
        site->page("/feed", feed_page());
        feed = site->origin() + "/feed";
        // The views draw as on a desktop, composited, even where the test display turns that off.
        unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    }
    ~ChildrenRig() {
        site.reset();
        fs::remove_all(dir);
    }
    std::string certificate() const { return site->certificate_file().string(); }
};

int memory_report(const std::string& self, int runs) {
    ChildrenRig rig("/tmp/tessaline-bench-memory.XXXXXX");
    const fs::path& dir = rig.dir;
    const std::string& feed = rig.feed;
    std::vector<double> ratios, beyond;
    std::printf("memory, PSS %.0f s after %d columns in %d profiles finished loading, ad blocking off, "
                "composited; (n) is the number of processes\n",
                static_cast<double>(settle_time.count()), column_count, column_count);
    for (int run = 1; run <= runs; ++run) {
        AppFigures a = measure_app(self, dir / ("app-" + std::to_string(run)), feed, rig.certificate());
        BareFigures b = measure_bare(self, dir / ("bare-" + std::to_string(run)), feed, rig.certificate());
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
    return 0;
}

// ---- rounds: a column added, loaded and removed, again and again; each program in a child
// process, measured by this one when it holds still.

// Long enough for the parent to let the program settle and read it.
constexpr auto hold_time = settle_time + std::chrono::seconds(10);

// Says `word`, then holds still while the parent measures.
void say_and_hold(const char* word) {
    say(word);
    pump_for(hold_time);
}

int rounds_app(App& app, ForwardingWebViews& views, platform::gtk::GtkDesktop& desktop, int rounds, bool kept) {
    auto round = [&] {
        std::string id = add_x_column(app);
        if (!pump_until([&] { return has_finished(views, id); }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "column %s never finished loading\n", id.c_str());
            std::exit(1);
        }
        call_command(app, "remove_column", {{"id", id}});
    };
    // Where contexts end with their last view, each point waits for that.
    auto contexts_ended = [&] {
        if (!kept && !pump_until([&] { return desktop.context_folders().empty(); }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "the columns' contexts never ended\n");
            std::exit(1);
        }
    };
    say_and_hold("start");
    round();
    contexts_ended();
    say_and_hold("before");
    for (int i = 0; i < rounds; ++i) round();
    contexts_ended();
    say("after");
    pump_until([] { return false; }, std::chrono::hours(1));
    return 0;
}

// Resident, proportional and private memory of a set of processes.
struct Sizes {
    long rss = 0, pss = 0, own = 0;
    void add(pid_t pid) {
        rss += bench::rss_kb(pid);
        pss += bench::pss_kb(pid);
        own += bench::private_kb(pid);
    }
};

struct TreeFigures {
    Sizes program, engine;
    int web = 0, network = 0;
};

TreeFigures tree_figures(pid_t root) {
    TreeFigures f;
    for (pid_t pid : bench::process_tree(root)) {
        if (pid == root) {
            f.program.add(pid);
            continue;
        }
        bench::ProcessMemory p{pid, bench::process_name(pid), 0};
        if (!is_web_process(p) && !is_network_process(p)) continue;
        f.engine.add(pid);
        ++(is_web_process(p) ? f.web : f.network);
    }
    return f;
}

std::string sizes_text(const Sizes& s) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.0f MiB resident, %.0f MiB PSS, %.0f MiB private", bench::mib(s.rss),
                  bench::mib(s.pss), bench::mib(s.own));
    return buf;
}

std::string figures_text(const TreeFigures& f) {
    return "program " + sizes_text(f.program) + "; engine processes (" + std::to_string(f.web) + " web, " +
           std::to_string(f.network) + " network) " + sizes_text(f.engine);
}

int rounds_report(const std::string& self, int rounds) {
    ChildrenRig rig("/tmp/tessaline-bench-rounds.XXXXXX");
    std::printf(
        "rounds: a column added, loaded and removed %d times after a first round, ad blocking off; read %.0f s "
        "after each point; engine processes are the shell's and the columns' web and network processes "
        "(resident figures of several processes count their shared pages in each; PSS moves with other "
        "programs on the machine; private memory is each process's own)\n",
        rounds, static_cast<double>(settle_time.count()));
    for (const char* contexts : {"ended", "kept"}) {
        bench::LineChild child({self, "rounds-app", (rig.dir / contexts).string(), rig.feed, rig.certificate(),
                                contexts, std::to_string(rounds)});
        const std::pair<const char*, const char*> points[] = {
            {"start", "at the start, no column yet"}, {"before", "after a first round"}, {"after", "after the rounds"}};
        for (auto [word, what] : points) {
            child.wait_for_line(word);
            pump_for(settle_time);
            std::printf("contexts %s, %s: %s\n", contexts, what, figures_text(tree_figures(child.pid())).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

// Each part runs in a process of its own, so web processes of one part do not count in the
// other's memory.
int main(int argc, char** argv) {
    std::string part = argc > 1 ? argv[1] : "";
    if (part.empty()) {
        int failed = 0;
        for (const char* each : {"timing", "memory", "rounds"})
            failed += std::system((std::string("'") + argv[0] + "' " + each).c_str()) != 0;
        return failed ? 1 : 0;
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
    if (part == "memory-app" && argc == 5)
        return run_program_side(argv[2], argv[3], argv[4], {},
                                [](App& app, ForwardingWebViews& views, auto&) { return memory_app(app, views); });
    if (part == "rounds") return rounds_report(argv[0], argc > 2 ? std::atoi(argv[2]) : 30);
    if (part == "rounds-app" && argc == 7) {
        // "kept": contexts that outlive the program's run, as every context did before it
        // ended with its last view.
        const bool kept = std::string_view(argv[5]) == "kept";
        platform::gtk::DesktopOptions options;
        if (kept) options.context_release_delay = std::chrono::hours(1000);
        const int rounds = std::atoi(argv[6]);
        return run_program_side(
            argv[2], argv[3], argv[4], options,
            [rounds, kept](App& app, ForwardingWebViews& views, platform::gtk::GtkDesktop& desktop) {
                return rounds_app(app, views, desktop, rounds, kept);
            });
    }
    if (part == "memory-bare" && argc == 5) return memory_bare(argv[2], argv[3], argv[4]);
    return 0;
}
