#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "gui/program_process.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"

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

TEST(ProgramEnd, WithoutADisplayAFailedStartPrintsWhyAndEnds) {
    Start s;
    s.spawn({"DISPLAY=", "WAYLAND_DISPLAY=", "TESSALINE_RULES_URL="});
    ASSERT_GT(s.pid, 0);
    auto status = wait_for_exit(s.pid, 30s);
    ASSERT_TRUE(status.has_value()) << s.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << s.log();
    EXPECT_NE(s.log().find("error while running Tessaline: failed to initialise GTK: cannot open the display"),
              std::string::npos)
        << s.log();
    EXPECT_EQ(program_window(), "");
}

// The regular files at the top of the data folder, with their bytes.
std::map<std::string, std::string> top_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path());
    return out;
}

// Started from the desktop, the standard error stream reaches no one: a start that cannot go on
// says why in a window too, and ends with status 1 once the user has closed it. Nothing in the
// data folder changes meanwhile.
TEST(ProgramEnd, AFailedStartSaysWhyInAWindow) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& app_dir)> arrange;
        std::function<std::string(const fs::path& app_dir)> text;  // the start of what it says
    };
    const std::string not_utf8 = "{\"version\":4,\"columnWidth\":420,\"columns\":[],\"x\":\"\xff\"}";
    std::vector<Case> cases = {
        {"corkboard.json not UTF-8",
         [&](const fs::path& app) { write_file_atomic(app / "corkboard.json", not_utf8, app / "corkboard.part"); },
         [](const fs::path& app) {
             return "Failed to setup app: " + (app / "corkboard.json").string() + " is not valid UTF-8";
         }},
        {"a folder in the place of the data folder's lock",
         [](const fs::path& app) { fs::create_directories(app / "instance.lock"); },
         [](const fs::path&) { return std::string("Tessaline cannot lock its data folder: "); }},
    };
    gtk_init(nullptr, nullptr);  // for the screenshots
    fs::path artifacts = fs::path(TESSALINE_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start s;
        fs::path app = s.dir / "data" / "com.hadrow.tessaline";
        fs::create_directories(app);
        c.arrange(app);
        const auto before = top_files(app);
        const std::string text = c.text(app);
        // On the accessibility bus, so that the dialog's text can be read.
        s.spawn({"TESSALINE_RULES_URL=", "NO_AT_BRIDGE"});
        ASSERT_GT(s.pid, 0);
        std::string dialog;
        ASSERT_TRUE(wait_until([&] { return !(dialog = fatal_error_dialog()).empty(); }, 60s)) << s.log();
        std::vector<std::string> texts;
        EXPECT_TRUE(wait_until(
            [&] {
                texts = fatal_error_dialog_texts();
                return std::any_of(texts.begin(), texts.end(),
                                   [&](const std::string& t) { return t.starts_with(text); });
            },
            30s))
            << "texts read: " << ::testing::PrintToString(texts);
        Screen().save(artifacts / ("failed_start_" + std::to_string(&c - cases.data()) + ".png"));
        // The dialog is all there is to see of the program, and it waits for the user.
        EXPECT_EQ(run_output("xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null"), dialog + "\n");
        EXPECT_NE(s.log().find(text), std::string::npos) << s.log();
        EXPECT_FALSE(wait_for_exit(s.pid, 500ms).has_value()) << s.log();
        ASSERT_TRUE(close_window(dialog));
        auto status = wait_for_exit(s.pid, 10s);
        ASSERT_TRUE(status.has_value()) << "still running after its message was closed; log:\n" << s.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << s.log();
        auto after = top_files(app);
        after.erase("instance.lock");  // the start's own, made before anything is read
        EXPECT_EQ(after, before);
        EXPECT_EQ(program_window(), "");
    }
}

}  // namespace
}  // namespace tessaline::testing
