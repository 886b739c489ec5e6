// Posting on the real engine against the loopback fixture composer of X:
//   - how soon a post due now starts: from the wake-up (create_post) to the composer's request
//     at the site, median of 20, beside a bare poster-sized view loading the same address;
//   - the driver's peak memory while it streams a 200 MiB video into the page, beside a post
//     without attachments (this process only; the page's copy lives in the web process).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bench/main_loop.hpp"
#include "app/run.hpp"
#include "commands/commands.hpp"
#include "gui/composer_files.hpp"
#include "gui/loopback_site.hpp"
#include "lib/ids.hpp"
#include "media/media.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "posts/poster.hpp"
#include "posts/scheduler.hpp"

using namespace tessaline;
using namespace tessaline::testing;
using tessaline::bench::pump_until;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int runs = 20;
constexpr uint64_t video_bytes = 200ull * 1'048'576;

long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// Starts a new peak: the kernel's high-water mark of this process goes back to its current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Bench {
    fs::path dir;
    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<platform::gtk::GtkDesktop> desktop;
    std::unique_ptr<App> app;

    Bench() {
        char templ[] = "/tmp/tessaline-bench-posting.XXXXXX";
        dir = mkdtemp(templ);
        site = std::make_unique<LoopbackSite>();
        site->serve_files([](const std::string& path) { return composer_file(Platform::x, path); });
        platform::gtk::DesktopOptions options;
        options.default_profile_dir = (dir / "default-profile").string();
        desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
        desktop->on_context_created([this](WebKitWebContext* context) { site->trust(G_OBJECT(context)); });
        app = std::make_unique<App>(Config::built_in(), Paths::at(dir), desktop->services());
        register_all_commands(app->commands());
        std::string start = site->origin() + "/home";
        app->state<CorkboardState>().site_provider = [start](Platform) {
            return loopback_column_site(start);
        };
        platform::ShellSettings shell = shell_settings(*app);
        shell.shell_url = "about:blank";
        desktop->create_main_window(shell);
        start_scheduler(*app, load_posts(*app));
    }

    ~Bench() {
        app.reset();
        gtk_widget_destroy(desktop->window());
        desktop.reset();
        site.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    size_t composer_requests() {
        size_t n = 0;
        for (auto& r : site->requests())
            if (r.path == "/intent/post") ++n;
        return n;
    }
    Clock::time_point last_composer_request() {
        Clock::time_point at{};
        for (auto& r : site->requests())
            if (r.path == "/intent/post") at = r.at;
        return at;
    }
    bool idle() {
        for (auto& p : app->state<PostStore>().posts.lock()->items)
            if (p.status == PostStatus::pending || p.status == PostStatus::posting) return false;
        for (auto& label : app->web_views().labels())
            if (label.rfind("post-", 0) == 0) return false;
        return true;
    }

    // Creates a post for now; answers when the composer was asked for, and waits for the end.
    std::optional<double> post(const std::string& text, std::vector<MediaAttachment> media = {}) {
        size_t before = composer_requests();
        NewPost request;
        request.text = text;
        request.targets = {PostTarget{Platform::x, "default", UserAgentMode::desktop}};
        request.media = std::move(media);
        auto woken = Clock::now();
        create_post(*app, request);
        if (!pump_until([&] { return composer_requests() > before; }, std::chrono::seconds(120))) return std::nullopt;
        double started = ms_between(woken, last_composer_request());
        if (!pump_until([&] { return idle(); }, std::chrono::seconds(900))) return std::nullopt;
        return started;
    }

    // The same address in a bare view of the poster's size, with nothing of the poster around it.
    std::optional<double> bare_view() {
        size_t before = composer_requests();
        platform::WebViewSpec spec;
        spec.label = "post-bare-" + new_id();
        spec.url = composer_url(site->origin(), Platform::x, "bare");
        spec.host = platform::WebViewHost::offscreen;
        spec.bounds = {0, 0, 520, 860};
        spec.throttle_hidden_timers = false;
        auto start = Clock::now();
        app->web_views().create(spec);
        bool asked = pump_until([&] { return composer_requests() > before; }, std::chrono::seconds(120));
        double ms = ms_between(start, last_composer_request());
        app->web_views().close(spec.label);
        if (!asked) return std::nullopt;
        return ms;
    }

    MediaAttachment video_file() {
        MediaAttachment m{new_id(), "clip.mp4", "video/mp4", MediaKind::video, video_bytes, ""};
        m.file = m.id + ".mp4";
        std::ofstream out(media_dir(*app) / m.file, std::ios::binary);
        std::string block(1'048'576, '\0');
        for (uint64_t written = 0; written < video_bytes; written += block.size()) {
            for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return m;
    }
};

}  // namespace

int main() {
    Bench bench;
    // The first post starts the web process; it is not counted.
    if (!bench.post("warm-up")) {
        std::fprintf(stderr, "the warm-up post never reached the composer\n");
        return 1;
    }
    std::vector<double> bare, due;
    for (int i = 0; i < runs; ++i) {
        auto b = bench.bare_view();
        auto d = bench.post("due now " + std::to_string(i));
        if (!b || !d) {
            std::fprintf(stderr, "run %d never reached the composer\n", i);
            return 1;
        }
        bare.push_back(*b);
        due.push_back(*d);
    }
    std::printf("a post due now, wake-up to the composer's request: median %.0f ms (min %.0f, max %.0f) over %d posts\n",
                median(due), *std::min_element(due.begin(), due.end()), *std::max_element(due.begin(), due.end()), runs);
    std::printf("  baseline, a bare view of the same size loading the same address: median %.0f ms\n", median(bare));

    long rss = status_kb("VmRSS:");
    reset_peak();
    if (!bench.post("no attachment")) return 1;
    long text_peak = status_kb("VmHWM:") - rss;

    MediaAttachment video = bench.video_file();
    rss = status_kb("VmRSS:");
    reset_peak();
    auto push_start = Clock::now();
    if (!bench.post("a 200 MiB video", {video})) {
        std::fprintf(stderr, "the 200 MiB post did not finish\n");
        return 1;
    }
    long video_peak = status_kb("VmHWM:") - rss;
    auto post = bench.app->state<PostStore>().posts.lock()->items.back();
    std::printf("a 200 MiB video: %s in %.1f s; this process's peak grew %.1f MiB\n",
                post.status == PostStatus::done ? "posted" : post.results.at(0).message.c_str(),
                ms_between(push_start, Clock::now()) / 1000, video_peak / 1024.0);
    std::printf("  baseline, the same post without attachments: peak grew %.1f MiB; the driver's share of the video: %.1f MiB\n",
                text_peak / 1024.0, (video_peak - text_peak) / 1024.0);
    return 0;
}
