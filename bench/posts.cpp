// Posts and attachments:
//   bench_posts core     in the core, without a display: staging a body (time, and the peak memory
//                        beyond the body itself), saving and loading posts.json with many posts, and
//                        creating one post among them;
//   bench_posts dialog   the real shell page's posts dialog opened over 10,000 posts, beside the same
//                        dialog over 10 in the same run: the time until it shows, and what the
//                        opening costs the shell's web process in memory and processor time;
//   bench_posts          both.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/run.hpp"
#include "bench/line_child.hpp"
#include "bench/main_loop.hpp"
#include "bench/page_script.hpp"
#include "bench/process_memory.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "media/media.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "timing.hpp"

using namespace tessaline;
using bench::call_in_page;
using bench::Clock;
using bench::median_ms;
using bench::ms_since;
namespace fs = std::filesystem;

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

ScheduledPost sample_post(int i) {
    ScheduledPost p;
    p.id = "post" + std::to_string(i);
    p.text = std::string(200, 'a');
    p.scheduled_at = p.created_at = 1'800'000'000'000;
    p.status = PostStatus::done;
    for (auto platform : {Platform::x, Platform::threads, Platform::linkedin})
        p.results.push_back(TargetResult{PostTarget{platform, "default", UserAgentMode::desktop}, TargetState::posted,
                                         "posted", 1'800'000'000'000, false, std::nullopt});
    p.media.push_back(MediaAttachment{"m" + std::to_string(i), "photo.jpg", "image/jpeg", MediaKind::image, 1000,
                                      "m" + std::to_string(i) + ".jpg"});
    return p;
}

int core_figures() {
    char templ[] = "/tmp/tessaline-bench-posts.XXXXXX";
    fs::path dir = mkdtemp(templ);
    App app(Config::built_in(), Paths::at(dir), platform::Services{});

    for (size_t mib : {20, 512}) {
        RawBody body;
        body.bytes.assign(mib << 20, 7);
        body.headers = {{"x-qz-name", "clip.mp4"}, {"x-qz-type", "video/mp4"}};
        long before = peak_rss_kib();
        auto start = Clock::now();
        MediaAttachment m = stage_media(app, body);
        double took = ms_since(start);
        long grown = peak_rss_kib() - before;
        std::printf("stage_media %4zu MiB: %8.1f ms (%6.0f MiB/s), peak memory beyond the body %ld KiB\n", mib, took,
                    static_cast<double>(mib) / (took / 1000), grown);
        delete_media_file(app, m);
    }

    for (int count : {100, 1000}) {
        PostStore& store = app.state<PostStore>();
        {
            auto posts = store.posts.lock();
            posts->items.clear();
            for (int i = 0; i < count; ++i) posts->items.push_back(sample_post(i));
        }
        double save = median_ms(9, [&] { save_posts(app); });
        double load = median_ms(9, [&] { WakeReceiver wake = load_posts(app); });
        NewPost req;
        req.text = "hello";
        req.targets = {PostTarget{Platform::x, "default", UserAgentMode::desktop}};
        double create = median_ms(9, [&] { create_post(app, req); });
        std::printf("%4d posts: save_posts %.2f ms, load_posts %.2f ms, create_post %.2f ms (medians of 9)\n", count, save,
                    load, create);
    }
    fs::remove_all(dir);
    return 0;
}

// ---- The posts dialog: each side runs the program in a child process of its own; this process
// reads the shell's web process from outside.

constexpr int baseline_posts = 10;
constexpr int many_posts = 10000;
constexpr auto settle_time = std::chrono::seconds(5);
// After the opening the web process is read every quarter of a second this long: the stored
// list comes about a second after the dialog shows, and the copy it replaces is garbage until the
// page's collector runs, so its size moves by tens of MiB.
constexpr auto watch_time = std::chrono::seconds(15);
constexpr int64_t minute_ms = 60'000;
// Far in the future: a queued post that the scheduler leaves alone while the benchmark runs.
constexpr int64_t year_2100_ms = 4'102'444'800'000;

// Posts in every state the store keeps at rest (a post stored as posting would be sent again at
// the start): mostly sent, some failed, cancelled and queued; three targets each.
ScheduledPost dialog_post(int i) {
    static const PostStatus statuses[] = {PostStatus::done,   PostStatus::done,      PostStatus::failed,
                                          PostStatus::done,   PostStatus::cancelled, PostStatus::done,
                                          PostStatus::done,   PostStatus::pending,   PostStatus::done,
                                          PostStatus::done};
    ScheduledPost p;
    p.id = "post" + std::to_string(i);
    p.status = statuses[i % 10];
    p.text = "Post number " + std::to_string(i) + ": " + std::string(180, 'a');
    p.created_at = 1'800'000'000'000 - i * minute_ms;
    p.scheduled_at = p.status == PostStatus::pending ? year_2100_ms - i * minute_ms : p.created_at;
    TargetState state = TargetState::posted;
    if (p.status == PostStatus::pending || p.status == PostStatus::cancelled) state = TargetState::pending;
    for (auto platform : {Platform::x, Platform::threads, Platform::linkedin}) {
        TargetResult r{PostTarget{platform, "default", UserAgentMode::desktop}, state, "", std::nullopt, false,
                       std::nullopt};
        if (state == TargetState::posted) r.finished_at = p.created_at;
        p.results.push_back(r);
    }
    if (p.status == PostStatus::failed) {
        p.results.back().state = TargetState::failed;
        p.results.back().message = "composer not found — not logged in, or the site changed";
    }
    return p;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The program on the real shell page with `count` posts stored and no columns; it opens the posts
// dialog when told to (SIGUSR1), and says how long the dialog took to show.
int dialog_app(const std::string& dir, int count) {
    gtk_init(nullptr, nullptr);
    platform::gtk::GtkDesktop desktop(platform::gtk::DesktopOptions{dir + "/default-profile"});
    App& app = *new App(Config::built_in(), Paths::at(dir), desktop.services());
    register_all_commands(app.commands());
    desktop.set_command_handler(
        [&app](CommandRequest r, Resolver res) { return dispatch_command(app, std::move(r), std::move(res)); });
    save_corkboard(app, update_corkboard(app, [](Corkboard& b) { b.adblock = false; }));
    change_posts(app, [count](std::vector<ScheduledPost>& posts) {
        for (int i = 0; i < count; ++i) posts.push_back(dialog_post(i));
        return true;
    });
    app.state<PostStore>().posts.lock()->items.clear();
    setup(app);
    WebKitWebView* shell = desktop.shell_view();
    // The page has started once the posts it loaded show in the Posts button's pill.
    bench::pump_until([&] {
        return call_in_page(shell, "return !!window.tessaline && !document.getElementById('scheduled-count').hidden;") ==
               "true";
    });
    bench::pump_for(settle_time);
    bool told = false;
    g_unix_signal_add(
        SIGUSR1, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &told);
    say("shell");
    bench::pump_until([&] { return told; }, std::chrono::hours(1));
    // From the click until the dialog stands with its cards and two frames have been drawn.
    std::string shown = call_in_page(shell, R"(
        const dialog = document.getElementById("scheduled-dialog");
        const start = performance.now();
        document.getElementById("open-scheduled").click();
        while (!(dialog.open && document.querySelector("#posts-list .post"))) await new Promise((r) => setTimeout(r, 0));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return [performance.now() - start, document.querySelectorAll("#posts-list .post").length];
    )");
    Json figures = Json::parse(shown);
    say("opened " + std::to_string(figures.at(0).get<double>()) + " " + std::to_string(figures.at(1).get<int>()));
    bench::pump_until([] { return false; }, std::chrono::hours(1));
    return 0;
}

struct DialogFigures {
    double shown_ms = 0;
    int cards = 0;
    // PSS, and the process's own pages: before opening; the most after it; and the median of the
    // last third of the watch, once the stored list has come.
    long before_kb = 0, peak_kb = 0, after_kb = 0;
    long own_before_kb = 0, own_peak_kb = 0, own_after_kb = 0;
    double cpu_ms = 0;
};

DialogFigures measure_dialog(const std::string& self, const fs::path& dir, int count) {
    bench::LineChild child({self, "dialog-app", dir.string(), std::to_string(count)});
    child.wait_for_line("shell");
    pid_t web = 0;
    for (auto& p : bench::tree_memory(child.pid()))
        if (bench::is_web_process(p)) web = p.pid;
    if (web == 0) {
        std::fprintf(stderr, "no web process under the program\n");
        std::exit(1);
    }
    DialogFigures f;
    f.before_kb = bench::pss_kb(web);
    f.own_before_kb = bench::private_kb(web);
    double cpu = bench::cpu_ms(web);
    kill(child.pid(), SIGUSR1);
    child.wait_for_line("opened");
    std::vector<long> pss, own;
    for (auto end = Clock::now() + watch_time; Clock::now() < end;) {
        bench::pump_for(std::chrono::milliseconds(250));
        pss.push_back(bench::pss_kb(web));
        own.push_back(bench::private_kb(web));
    }
    f.peak_kb = *std::max_element(pss.begin(), pss.end());
    f.own_peak_kb = *std::max_element(own.begin(), own.end());
    auto settled = [](std::vector<long> kb) {
        kb.erase(kb.begin(), kb.begin() + static_cast<long>(kb.size() * 2 / 3));
        std::sort(kb.begin(), kb.end());
        return kb[kb.size() / 2];
    };
    f.after_kb = settled(pss);
    f.own_after_kb = settled(own);
    f.cpu_ms = bench::cpu_ms(web) - cpu;
    std::sscanf(child.text().c_str() + child.text().find("opened "), "opened %lf %d", &f.shown_ms, &f.cards);
    return f;
}

void print_dialog(int run, int count, const DialogFigures& f) {
    std::printf("run %d: %5d posts: shown in %4.0f ms (%d cards drawn); shell web process PSS before %.0f, peak %.0f, "
                "after %.0f MiB; its own pages before %.0f, peak %.0f, after %.0f MiB; %.0f ms of its processor "
                "time\n",
                run, count, f.shown_ms, f.cards, bench::mib(f.before_kb), bench::mib(f.peak_kb), bench::mib(f.after_kb),
                bench::mib(f.own_before_kb), bench::mib(f.own_peak_kb), bench::mib(f.own_after_kb), f.cpu_ms);
    std::fflush(stdout);
}

int dialog_report(const std::string& self, int runs) {
    char templ[] = "/tmp/tessaline-bench-dialog.XXXXXX";
    fs::path dir = mkdtemp(templ);
    std::printf("posts dialog of the real shell page, no columns; memory %.0f s after start-up, then every 250 ms for "
                "%.0f s after opening: its peak, and the median of the last third; processor time from just before "
                "opening to the last reading\n",
                static_cast<double>(settle_time.count()), static_cast<double>(watch_time.count()));
    for (int run = 1; run <= runs; ++run) {
        std::string name = std::to_string(run);
        DialogFigures few = measure_dialog(self, dir / ("few-" + name), baseline_posts);
        print_dialog(run, baseline_posts, few);
        DialogFigures many = measure_dialog(self, dir / ("many-" + name), many_posts);
        print_dialog(run, many_posts, many);
        std::printf("run %d: %d posts beside %d: shown in %.0f ms beside %.0f ms; the shell web process's own pages "
                    "%+.0f MiB at the peak, %+.0f MiB after (PSS %+.0f, %+.0f); processor time %.0f ms beside %.0f ms\n",
                    run, many_posts, baseline_posts, many.shown_ms, few.shown_ms,
                    bench::mib(many.own_peak_kb - few.own_peak_kb), bench::mib(many.own_after_kb - few.own_after_kb),
                    bench::mib(many.peak_kb - few.peak_kb), bench::mib(many.after_kb - few.after_kb), many.cpu_ms,
                    few.cpu_ms);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string part = argc > 1 ? argv[1] : "";
    if (part == "dialog-app" && argc == 4) return dialog_app(argv[2], std::atoi(argv[3]));
    if (part == "core") return core_figures();
    if (part == "dialog") return dialog_report(argv[0], argc > 2 ? std::atoi(argv[2]) : 3);
    if (!part.empty()) {
        std::fprintf(stderr, "usage: bench_posts [core | dialog [runs]]\n");
        return 2;
    }
    int core = core_figures();
    return core == 0 ? dialog_report(argv[0], 3) : core;
}
