#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gui/program_process.hpp"
#include "lib/files.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/wait_until.hpp"

// The program's end, as users meet it: closing the window ends the process at once with status
// 0, whatever is still in flight; a start-up that cannot go on ends with status 1 and its text.

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// One start of the program in a fresh data folder; whatever the test's outcome, the program and
// the folder are gone afterwards.
struct Start {
    Start() {
        char templ[] = "/tmp/tessaline-end.XXXXXX";
        dir = mkdtemp(templ);
    }
    ~Start() {
        stop_program(pid);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void spawn(std::vector<std::string> env) {
        env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        pid = spawn_program(env, dir / "program.log");
    }
    // The test build, its first rules refresh at once rather than 20 s after the start.
    void spawn_refreshing_at_once(std::vector<std::string> env) {
        env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
        pid = spawn_program(env, dir / "program.log", TESSALINE_TEST_BUILD_BINARY, {"--rules-first-delay-ms", "0"});
    }
    std::string log() const { return read_file_if_exists(dir / "program.log").value_or(""); }

    fs::path dir;
    pid_t pid = -1;
};

TEST(ProgramEnd, ClosingTheWindowEndsTheProgramAtOnce) {
    struct Case {
        std::string name;
        bool rules_server;
        std::string board;  // corkboard.json at the start; "" for none
        std::function<bool(LoopbackHttpServer& rules)> in_flight;  // the moment to close the window
        std::string not_yet_logged;             // the work was still under way when it closed
    };
    // The refresh case starts with blocking off, so that nothing compiles.
    std::vector<Case> cases = {
        {"during the first filter conversion", false, "",
         [](LoopbackHttpServer&) { return true; }, "adblock: compiling"},
        {"during WebKit's compile of the converted rules", false, "",
         [](LoopbackHttpServer&) { return !filter_compilers().empty(); }, "adblock: ready"},
        {"during a rules refresh held by a slow server", true,
         R"({"version":4,"columnWidth":420,"adblock":false,"columns":[]})",
         [](LoopbackHttpServer& rules) { return rules.count("/manifest.json") == 1; }, "rules: switched"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer rules;  // its manifest takes a minute to come
        rules.set("/manifest.json", {200, "{}", true, {}, 60s});
        MinisignKey key;
        Start s;
        if (!c.board.empty()) {
            fs::path app_dir = s.dir / "data" / "com.hadrow.tessaline";
            fs::create_directories(app_dir);
            write_file_atomic(app_dir / "corkboard.json", c.board, app_dir / "corkboard.part");
        }
        s.spawn_refreshing_at_once({"TESSALINE_RULES_URL=" + (c.rules_server ? rules.base_url() : std::string()),
                                    "TESSALINE_RULES_PUBKEY=" + key.pubkey_setting()});
        ASSERT_GT(s.pid, 0);
        std::string window;
        ASSERT_TRUE(wait_until([&] { return !(window = program_window()).empty(); }, 30s)) << s.log();
        ASSERT_TRUE(wait_until([&] { return c.in_flight(rules); }, 60s)) << s.log();
        std::string before = s.log();
        ASSERT_EQ(before.find(c.not_yet_logged), std::string::npos) << "the work was over before the close:\n" << before;
        ASSERT_TRUE(close_window(window));
        auto status = wait_for_exit(s.pid, 1s);
        ASSERT_TRUE(status.has_value()) << "still running a second after the close; log:\n" << s.log();
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0)
                                        << "; log:\n"
                                        << s.log();
        if (WIFEXITED(*status)) {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << s.log();
        }
        EXPECT_TRUE(wait_until([] { return filter_compilers().empty(); }, 2s)) << "a filter compiler outlived the program";
    }
}

TEST(ProgramEnd, AProgramKilledDuringACompileLeavesNoCompilerBehind) {
    Start s;
    s.spawn({"TESSALINE_RULES_URL="});
    ASSERT_GT(s.pid, 0);
    std::vector<pid_t> compilers;
    ASSERT_TRUE(wait_until([&] { return !(compilers = filter_compilers()).empty(); }, 120s)) << s.log();
    ASSERT_EQ(s.log().find("adblock: ready"), std::string::npos) << s.log();
    kill(s.pid, SIGKILL);
    ASSERT_TRUE(wait_for_exit(s.pid, 5s).has_value());
    EXPECT_TRUE(wait_until([] { return filter_compilers().empty(); }, 5s)) << "compilers " << compilers.size();
}

TEST(ProgramEnd, AStartThatCannotGoOnEndsWithItsText) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& data)> arrange;
        std::vector<std::string> env;
        std::string text;
    };
    std::vector<Case> cases = {
        {"no display", [](const fs::path&) {}, {"DISPLAY=", "WAYLAND_DISPLAY="},
         "error while running Tessaline: failed to initialise GTK: cannot open the display"},
        {"corkboard.json not UTF-8",
         [](const fs::path& data) {
             fs::create_directories(data / "com.hadrow.tessaline");
             write_file_atomic(data / "com.hadrow.tessaline" / "corkboard.json", "{\"version\":4,\"x\":\"\xff\"}",
                               data / "corkboard.part");
         },
         {}, "Failed to setup app: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start s;
        c.arrange(s.dir / "data");
        std::vector<std::string> env = c.env;
        env.push_back("TESSALINE_RULES_URL=");
        s.spawn(env);
        ASSERT_GT(s.pid, 0);
        auto status = wait_for_exit(s.pid, 30s);
        ASSERT_TRUE(status.has_value()) << s.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << s.log();
        EXPECT_NE(s.log().find(c.text), std::string::npos) << s.log();
        EXPECT_EQ(program_window(), "");
    }
}

}  // namespace
}  // namespace tessaline::testing
