// The real program publishing to a loopback composer, killed with kill -9 at moments on both
// sides of the Post press and started again on the same data folder, as a power cut or a crash
// would leave it. The composer counts every press that reaches it: no post may be pressed twice,
// a post that was never pressed goes out at a later start, and one that may be out is left for
// the user to check.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "gui/composer_files.hpp"
#include "gui/gui_harness.hpp"
#include "gui/loopback_site.hpp"
#include "gui/program_process.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Where a kill lands, measured from a moment the test sees from outside the program.
enum class Moment {
    start,            // the program was started
    composer,         // the composer's address was asked for
    enabled,          // the composer's Post button became enabled: the page stops there and asks
    recorded,         // posts.json holds the press
    pressed,          // the press reached the site
};

const char* moment_name(Moment m) {
    switch (m) {
        case Moment::start: return "program start";
        case Moment::composer: return "composer asked for";
        case Moment::enabled: return "Post enabled";
        case Moment::recorded: return "press on disk";
        case Moment::pressed: return "press at the site";
    }
    return "?";
}

struct Kill {
    Moment moment;
    int after_ms;
};

const char* options_js = R"(window.__fixtureOptions = {"reportEnabled": true};)";

// The real program publishing to the loopback composer of X (and of more networks when a test
// adds them), its posts given through posts.json.
class PosterProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        // Plain http: the program is given no certificate to trust.
        site = std::make_unique<LoopbackSite>(LoopbackSite::Scheme::http);
        site->serve_files([](const std::string& path) { return composer_file(Platform::x, path); });
        site->page("/_kit/options.js", options_js);
        fs::create_directories(app_dir());
        write_file(board_file(), R"({"version": 4, "columnWidth": 420, "adblock": false, "columns": []})");
    }

    void TearDown() override {
        kill_program();
        site.reset();
        ShellProgram::TearDown();
    }

    fs::path posts_file() const { return app_dir() / "posts.json"; }

    // While the program is down, adds a post due now unless one still has a target to send.
    void ensure_a_post_to_send() {
        Json posts = stored().value_or(Json::array());
        for (auto& p : posts)
            for (auto& r : p["results"])
                if (r["state"] == "pending" || (r["state"] == "posting" && !r.value("uncertain", false))) return;
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        Json target = {{"platform", "x"}, {"profile", "default"}, {"userAgent", "desktop"}};
        Json result = {{"target", target}, {"state", "pending"}, {"message", ""}, {"finishedAt", nullptr},
                       {"uncertain", false}};
        posts.push_back(Json{{"id", fmt::format("p{:02}", m_count)},
                             {"text", text_of(m_count)},
                             {"scheduledAt", now - 1000},
                             {"createdAt", now - 1000},
                             {"status", "pending"},
                             {"results", Json::array({result})},
                             {"media", Json::array()}});
        write_file(posts_file(), to_pretty(posts));
        ++m_count;
    }

    static std::string text_of(int i) { return fmt::format("post number {:02}", i); }

    void start_program(std::vector<std::string> more_sites = {}) {
        std::vector<std::string> args = {"--site", "x=" + site->origin()};
        for (auto& more : more_sites) args.insert(args.end(), {"--site", std::move(more)});
        m_pid = spawn_program({"XDG_DATA_HOME=" + (m_dir / "data").string(), "TESSALINE_RULES_URL="},
                              m_dir / "program.log", TESSALINE_TEST_BUILD_BINARY, args);
        ASSERT_GT(m_pid, 0);
    }

    bool alive() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == 0) return true;
        m_pid = -1;
        return false;
    }

    // kill -9, then the program's WebKit processes end on their own once it is gone.
    void kill_program() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        EXPECT_TRUE(pump_until([] { return webkit_processes() == 0; }, 20s)) << "WebKit processes outlived the program";
    }

    // WebKit's processes other than this test's own: the program's, alive or orphaned.
    static int webkit_processes() {
        int n = 0;
        std::error_code ec;
        for (auto& entry : fs::directory_iterator("/proc", ec)) {
            std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            try {
                auto comm = read_file_if_exists(entry.path() / "comm");
                auto stat = read_file_if_exists(entry.path() / "stat");
                if (!comm || comm->rfind("WebKit", 0) != 0 || !stat) continue;
                // The parent is the second field after the name, which ends at the last ')'.
                size_t close = stat->rfind(')');
                if (close == std::string::npos) continue;
                int parent = 0;
                if (std::sscanf(stat->c_str() + close + 1, " %*c %d", &parent) == 1 && parent != getpid()) ++n;
            } catch (const Error&) {
                // The process ended while it was looked at.
            }
        }
        return n;
    }

    std::optional<Json> stored() {
        auto text = read_file_if_exists(posts_file());
        if (!text) return std::nullopt;
        try {
            return parse_json(*text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The presses that reached the site, per post text.
    std::map<std::string, int> presses() {
        std::map<std::string, int> out;
        for (auto& r : site->requests())
            if (r.path == "/_kit/posted" && r.method == "POST") ++out[parse_json(r.body).value("text", "")];
        return out;
    }

    int total_presses() {
        int n = 0;
        for (auto& [_, count] : presses()) n += count;
        return n;
    }

    size_t requests_to(const std::string& path, const std::string& method) {
        size_t n = 0;
        for (auto& r : site->requests())
            if (r.path == path && r.method == method) ++n;
        return n;
    }

    size_t uncertain_on_disk() {
        size_t n = 0;
        if (auto posts = stored())
            for (auto& p : *posts)
                for (auto& r : p["results"])
                    if (r.value("uncertain", false)) ++n;
        return n;
    }

    bool all_finished() {
        auto posts = stored();
        if (!posts || posts->size() != static_cast<size_t>(m_count)) return false;
        for (auto& p : *posts)
            if (p["status"] != "done" && p["status"] != "failed") return false;
        return true;
    }

    // Starts the program, waits for the moment, waits `after_ms` more and kills it. Answers
    // where the kill landed, as the site and the disk tell it afterwards.
    std::string kill_at(const Kill& k) {
        ensure_a_post_to_send();
        size_t composers = requests_to("/intent/post", "GET");
        size_t enabled = requests_to("/_kit/enabled", "POST");
        size_t recorded = uncertain_on_disk();
        int pressed = total_presses();
        auto before = presses();
        start_program();
        if (HasFatalFailure()) return "";
        std::function<bool()> reached;
        switch (k.moment) {
            case Moment::start: reached = [] { return true; }; break;
            case Moment::composer: reached = [&] { return requests_to("/intent/post", "GET") > composers; }; break;
            case Moment::enabled: reached = [&] { return requests_to("/_kit/enabled", "POST") > enabled; }; break;
            case Moment::recorded: reached = [&] { return uncertain_on_disk() > recorded; }; break;
            case Moment::pressed: reached = [&] { return total_presses() > pressed; }; break;
        }
        bool seen = pump_until([&] { return reached() || !alive() || all_finished(); }, 60s);
        EXPECT_TRUE(seen && alive()) << moment_name(k.moment) << " never came; log:\n" << program_log();
        pump_for(std::chrono::milliseconds(k.after_ms));
        kill_program();
        // A press may still be on its way out of the dying program: the count settles first.
        pump_for(300ms);
        auto now_pressed = presses();
        bool recorded_now = uncertain_on_disk() > recorded;
        bool new_press = false;
        for (auto& [text, n] : now_pressed) {
            int earlier = before[text];
            if (n == earlier) continue;
            new_press = true;
            EXPECT_EQ(n - earlier, 1) << text << ": one start pressed Post twice";
            // Whatever reached the site was on disk first: as pressed, or as posted once confirmed.
            EXPECT_TRUE(recorded_as_pressed(text)) << text << ": a press reached the site with no record of it";
        }
        if (new_press) return "after the press";
        if (recorded_now) return "recorded, not pressed";
        return "before the press";
    }

    // The post of `text` is on disk as pressed (uncertain) or as posted.
    bool recorded_as_pressed(const std::string& text) {
        auto posts = stored();
        if (!posts) return false;
        for (auto& p : *posts) {
            if (p["text"] != text) continue;
            const Json& r = p["results"][0];
            return r.value("uncertain", false) || r["state"] == "posted";
        }
        return false;
    }

    // One start without a kill, until every post is done or failed.
    void finish_every_post() {
        start_program();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(pump_until([&] { return all_finished(); }, 150s)) << program_log();
        pump_for(500ms);
        stop_program(m_pid);
        kill_program();
    }

    // Each post reached the site at most once; a post done reached it once; a failed one was
    // recorded as pressed (it may be out) and is never sent again.
    void expect_each_post_pressed_at_most_once() {
        auto posts = stored();
        ASSERT_TRUE(posts.has_value());
        auto counts = presses();
        std::map<int, int> spread;
        for (int i = 0; i < m_count; ++i) {
            SCOPED_TRACE(text_of(i));
            const Json& post = posts->at(i);
            int n = counts[text_of(i)];
            ++spread[n];
            EXPECT_LE(n, 1);
            const Json& result = post["results"][0];
            if (post["status"] == "done") {
                EXPECT_EQ(n, 1);
                EXPECT_EQ(result["state"], "posted");
            } else {
                EXPECT_EQ(post["status"], "failed");
                EXPECT_EQ(result["uncertain"], true) << result.dump();
                EXPECT_EQ(result["message"], "Post was pressed but the site never confirmed");
            }
        }
        std::string line = "presses per post:";
        for (auto [presses, posts_with] : spread) line += fmt::format(" {} post(s) {}x", posts_with, presses);
        std::cout << line << std::endl;
    }

    // Kills the program at each moment in turn, starting it again each time, then lets one start
    // finish every post; answers how many kills landed on each side of the press.
    std::map<std::string, int> kill_at_each(const std::vector<Kill>& kills) {
        std::map<std::string, int> sides;
        for (const auto& k : kills) {
            SCOPED_TRACE(fmt::format("{} + {} ms", moment_name(k.moment), k.after_ms));
            std::string side = kill_at(k);
            if (HasFatalFailure()) return sides;
            ++sides[side];
            std::cout << fmt::format("kill -9 at {} + {} ms: {}", moment_name(k.moment), k.after_ms, side) << std::endl;
        }
        finish_every_post();
        expect_each_post_pressed_at_most_once();
        std::string line = fmt::format("{} kills:", kills.size());
        for (auto& [side, n] : sides) line += fmt::format(" {} {};", n, side);
        std::cout << line << std::endl;
        return sides;
    }

    std::unique_ptr<LoopbackSite> site;
    int m_count = 0;
};

class PosterProgramKilled : public PosterProgram {};

// While the program starts and the composer loads: nothing was pressed, and a later start sends it.
// The composer takes its time to load, so that the kills fall inside its load on a fast machine too.
TEST_F(PosterProgramKilled, AKillWhileTheComposerLoadsSendsThePostLater) {
    site->page("/_kit/options.js", options_js, 2500ms);
    auto sides = kill_at_each(
        {{Moment::start, 400}, {Moment::start, 1500}, {Moment::composer, 0}, {Moment::composer, 250}});
    EXPECT_EQ(sides["before the press"], 4);
}

// While the page waits just before Post, and as the press is recorded and made.
TEST_F(PosterProgramKilled, AKillJustBeforeThePressPressesAtMostOnce) {
    auto sides = kill_at_each({{Moment::enabled, 0},
                               {Moment::enabled, 150},
                               {Moment::enabled, 300},
                               {Moment::enabled, 450},
                               {Moment::enabled, 700},
                               {Moment::enabled, 1000},
                               {Moment::recorded, 0},
                               {Moment::recorded, 5}});
    EXPECT_GT(sides["before the press"] + sides["recorded, not pressed"], 0);
}

// Once the press reached the site, before and after the site confirms: never sent again.
TEST_F(PosterProgramKilled, AKillAfterThePressNeverSendsItAgain) {
    auto sides = kill_at_each({{Moment::pressed, 0},
                               {Moment::pressed, 100},
                               {Moment::pressed, 500},
                               {Moment::pressed, 900},
                               {Moment::pressed, 1400}});
    EXPECT_EQ(sides["after the press"], 5);
}

// One due post, as posts.json holds it.
Json due_post(const std::string& id, const std::string& text, const std::string& platform, Json media) {
    int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Json target = {{"platform", platform}, {"profile", "default"}, {"userAgent", "desktop"}};
    Json result = {{"target", target}, {"state", "pending"}, {"message", ""}, {"finishedAt", nullptr},
                   {"uncertain", false}};
    return Json{{"id", id},
                {"text", text},
                {"scheduledAt", now - 1000},
                {"createdAt", now - 1000},
                {"status", "pending"},
                {"results", Json::array({result})},
                {"media", std::move(media)}};
}

// The fault as a user met it: X's composer raises an alert before Post, with a large video
// attached (its deadline is over half an hour, far past this test's own time-out). The target
// fails at once with the site's text, nothing is pressed, and the post queued behind it goes out
// right after.
TEST_F(PosterProgram, ASitesAlertBeforePostFailsItsTargetAtOnceAndThePostBehindItGoesOut) {
    site->page("/_kit/options.js", "window.__fixtureOptions = "
                                   R"({"dialog": {"kind": "alert", "text": "Something went wrong", "when": "load"}};)");
    LoopbackSite threads(LoopbackSite::Scheme::http);
    threads.serve_files([](const std::string& path) { return composer_file(Platform::threads, path); });
    // 400 MiB that take no room: the poster's deadline grows 5 s with each.
    constexpr uint64_t video_bytes = 400ull * 1'048'576;
    fs::create_directories(app_dir() / "media");
    {
        std::ofstream video(app_dir() / "media" / "v1.mp4", std::ios::binary);
        video.seekp(static_cast<std::streamoff>(video_bytes - 1));
        video.put('\0');
    }
    Json video = {{"id", "v1"}, {"name", "clip.mp4"}, {"mime", "video/mp4"}, {"kind", "video"},
                  {"size", video_bytes}, {"file", "v1.mp4"}};
    Json posts = Json::array({due_post("p00", "A video for X", "x", Json::array({video})),
                              due_post("p01", "Text for Threads", "threads", Json::array())});
    write_file(posts_file(), to_pretty(posts));
    m_count = 2;
    start_program({"threads=" + threads.origin()});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return all_finished(); }, 150s)) << program_log();
    Json stored_posts = stored().value();
    const Json& x = stored_posts.at(0)["results"][0];
    EXPECT_EQ(x["state"], "failed");
    EXPECT_EQ(x["message"], R"(the site showed "Something went wrong" before Post was pressed — not posted)");
    EXPECT_EQ(x["uncertain"], false);
    EXPECT_EQ(stored_posts.at(1)["status"], "done") << stored_posts.at(1).dump();
    EXPECT_EQ(total_presses(), 0);
    EXPECT_TRUE(pump_until(
        [&] {
            for (auto& r : threads.requests())
                if (r.path == "/_kit/posted") return true;
            return false;
        },
        10s));
    EXPECT_NE(program_log().find("the page's alert was answered at once (dismissed): \"Something went wrong\""),
              std::string::npos)
        << program_log();
}

}  // namespace
}  // namespace tessaline::testing
