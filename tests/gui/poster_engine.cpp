/*
 * Runs the App against loopback https sites, one per platform, that serve the fixture composers,
 * inside a real GTK desktop whose WebKit contexts trust those sites. SetUp builds the sites, the
 * desktop, a recording wrapper around its web views and the App; tests then start the scheduler,
 * create or send posts, and read back the stored posts, the sites' recorded requests and the open
 * poster views. The scheduler's thread works while the test's thread turns the main loop with
 * pump_until or pump_for, so every wait here pumps rather than sleeps. end_the_program followed by
 * restart gives a second App on the same data folder, which needs the scheduler started again.
 */
#include "gui/poster_engine.hpp"

#include <fmt/format.h>

#include <condition_variable>

#include "app/run.hpp"
#include "commands/commands.hpp"
#include "gui/composer_files.hpp"
#include "gui/gui_harness.hpp"
#include "lib/files.hpp"
#include "media/media.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "posts/poster_clock.hpp"
#include "posts/scheduler.hpp"

namespace tessaline::testing {

using namespace std::chrono_literals;

void PosterOnTheEngine::SetUp() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; m_dir keeps
    // the resulting path.
    char templ[] = "/tmp/tessaline-poster.XXXXXX";
    m_dir = mkdtemp(templ);
    for (Platform p : all_platforms()) {
        auto site = std::make_unique<LoopbackSite>();
        site->serve_files([p](const std::string& path) { return composer_file(p, path); });
        sites[p] = std::move(site);
    }
    platform::gtk::DesktopOptions options;
    options.default_profile_dir = (m_dir / "default-profile").string();
    desktop = std::make_unique<platform::gtk::GtkDesktop>(options);
    // Each WebKit context the desktop creates trusts every loopback site's certificate, so the
    // composers load over https without errors.
    desktop->on_context_created([this](WebKitWebContext* context) {
        for (auto& [_, site] : sites) site->trust(G_OBJECT(context));
    });
    services = desktop->services();
    // The recorder wraps the desktop's web views and replaces them in services before make_app
    // copies services into the App, so every view the App opens is recorded.
    views = std::make_unique<RecordingWebViews>(*services.web_views);
    services.web_views = views.get();
    if (!m_desktop_notifications) services.notifier = &notifier;
    make_app();
    platform::ShellSettings shell = shell_settings(*app);
    shell.shell_url = "about:blank";
    desktop->create_main_window(shell);
}

void PosterOnTheEngine::make_app() {
    app = std::make_unique<App>(Config::built_in(), Paths::at(m_dir), services);
    register_all_commands(app->commands());
    std::map<Platform, std::string> origins;
    for (auto& [p, site] : sites) origins[p] = site->origin();
    app->state<CorkboardState>().site_provider = [origins](Platform p) {
        std::string start = origins.at(p) + (p == Platform::x ? "/home" : "/");
        return loopback_column_site(start);
    };
}

void PosterOnTheEngine::TearDown() {
    if (app) {
        // Nothing may be in flight when the App goes: its threads wait on this thread.
        EXPECT_TRUE(pump_until([&] { return finished() && poster_views().empty(); }, 120s));
        app.reset();
    }
    // The window is destroyed and its events pumped before the desktop goes, and the sites go only
    // after the desktop.
    if (desktop->window()) gtk_widget_destroy(desktop->window());
    pump_for(50ms);
    desktop.reset();
    sites.clear();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

void PosterOnTheEngine::start_scheduler_now() { start_scheduler(*app, load_posts(*app)); }

namespace {

// The machine's waits, but time that stands still for the deadline.
class ClockWithoutDeadline : public PosterClock {
public:
    // Time stands at 0, so a deadline measured from it never passes, while wait still times out
    // after its own timeout on the steady clock.
    int64_t now_ms() override { return 0; }
    bool wait(std::mutex& mutex, std::condition_variable_any& cv, const std::function<bool()>& ready,
              std::chrono::milliseconds timeout, const std::stop_token& stop) override {
        return steady_poster_clock().wait(mutex, cv, ready, timeout, stop);
    }
};

}  // namespace

void PosterOnTheEngine::start_scheduler_without_deadline() {
    SchedulerOptions options;
    options.poster = [](AppServices& services, const PosterRun& run) {
        ClockWithoutDeadline clock;
        return run_poster(services, run, clock);
    };
    start_scheduler(*app, load_posts(*app), std::move(options));
}

void PosterOnTheEngine::end_the_program() {
    auto& scheduler = app->state<PostStore>().scheduler;
    // The stop is requested first, then the loop is pumped so a web view call the scheduler's
    // thread waits on can finish; joining straight away could block both threads.
    scheduler.request_stop();
    // A web view call in progress finishes on this thread; after that the thread only returns.
    pump_for(1s);
    scheduler.stop_and_join();
    for (auto& label : poster_views()) views->close(label);
    app.reset();
}

void PosterOnTheEngine::restart() { make_app(); }

void PosterOnTheEngine::set_options(Platform platform, const std::string& options_json) {
    // An empty string removes the options page, so later documents get the fixture's defaults.
    if (options_json.empty()) sites.at(platform)->remove_page("/_kit/options.js");
    else sites.at(platform)->page("/_kit/options.js", "window.__fixtureOptions = " + options_json + ";");
}

MediaAttachment PosterOnTheEngine::stage_png(const std::string& name, size_t bytes) {
    RawBody body;
    // Only the first 8 bytes form a PNG signature; the rest come from the index, so equal sizes
    // give equal bytes, e.g. 4000 bytes are 8 signature bytes and 3992 generated ones.
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    body.bytes.assign(signature, signature + sizeof signature);
    body.bytes.resize(bytes);
    for (size_t i = sizeof signature; i < bytes; ++i) body.bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    body.headers["x-qz-name"] = name;
    body.headers["x-qz-type"] = "image/png";
    return stage_media(*app, body);
}

ScheduledPost PosterOnTheEngine::create(std::vector<PostTarget> targets, const std::string& text,
                                        std::vector<MediaAttachment> media) {
    NewPost request;
    request.text = text;
    request.targets = std::move(targets);
    request.media = std::move(media);
    return create_post(*app, request);
}

ScheduledPost PosterOnTheEngine::send(const PostTarget& target, const std::string& text,
                                      std::vector<MediaAttachment> media) {
    std::string id = create({target}, text, std::move(media)).id;
    // Only a done or failed post counts; on a timeout the failed EXPECT is followed by an empty
    // ScheduledPost.
    auto find = [&]() -> std::optional<ScheduledPost> {
        for (auto& p : stored())
            if (p.id == id && (p.status == PostStatus::done || p.status == PostStatus::failed)) return p;
        return std::nullopt;
    };
    EXPECT_TRUE(pump_until([&] { return find().has_value() && poster_views().empty(); }, 150s));
    return find().value_or(ScheduledPost{});
}

CommandReply PosterOnTheEngine::command(const std::string& name, Json args) {
    // The reply callback may run on another thread, so the reply is guarded by the mutex while
    // this thread pumps the loop.
    std::mutex mutex;
    std::optional<CommandReply> reply;
    CommandRequest request;
    request.name = name;
    request.payload = std::move(args);
    request.webview_label = "shell";
    EXPECT_TRUE(dispatch_command(*app, std::move(request), [&](CommandReply r) {
        std::lock_guard l(mutex);
        reply = std::move(r);
    }));
    EXPECT_TRUE(pump_until(
        [&] {
            std::lock_guard l(mutex);
            return reply.has_value();
        },
        170s));
    std::lock_guard l(mutex);
    return reply.value_or(CommandReply::of_error("no answer"));
}

std::vector<ScheduledPost> PosterOnTheEngine::stored() { return app->state<PostStore>().posts.lock()->items; }

// An empty store counts as finished.
bool PosterOnTheEngine::finished() {
    for (auto& p : stored())
        if (p.status == PostStatus::pending || p.status == PostStatus::posting) return false;
    return true;
}

bool PosterOnTheEngine::stored_uncertain() {
    // Reads the file on disk, not the App's memory, so it shows what survives a stop; with no file
    // it is false.
    auto text = read_file_if_exists(posts_file());
    if (!text) return false;
    Json posts = parse_json(*text);
    for (auto& p : posts)
        for (auto& r : p["results"])
            if (r["uncertain"] == true) return true;
    return false;
}

int PosterOnTheEngine::presses(Platform platform) {
    int n = 0;
    for (auto& r : sites.at(platform)->requests())
        if (r.path == "/_kit/posted" && r.method == "POST") ++n;
    return n;
}

int PosterOnTheEngine::new_presses(Platform platform, int before, int expected) {
    // After the expected count is reached, or 10 s pass, it waits 300 ms more so a late extra
    // press is still counted; the result may exceed expected.
    pump_until([&] { return presses(platform) - before >= expected; }, 10s);
    pump_for(300ms);
    return presses(platform) - before;
}

Json PosterOnTheEngine::last_press(Platform platform) {
    Json last;
    for (auto& r : sites.at(platform)->requests())
        if (r.path == "/_kit/posted" && r.method == "POST") last = parse_json(r.body);
    return last;
}

std::vector<std::string> PosterOnTheEngine::poster_views() {
    std::vector<std::string> out;
    for (auto& label : views->labels())
        if (label.rfind("post-", 0) == 0) out.push_back(label);
    return out;
}

void PosterOnTheEngine::expect_message(const std::string& actual, const std::string& expected) {
    // A trailing "..." compares only the text before it, so "posted at ..." matches any message
    // that starts with "posted at ".
    if (expected.size() > 3 && expected.substr(expected.size() - 3) == "...")
        EXPECT_EQ(actual.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3)) << actual;
    else
        EXPECT_EQ(actual, expected);
}

}  // namespace tessaline::testing
