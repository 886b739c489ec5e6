#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <X11/Xlib.h>

#include <cctype>
#include <fstream>
#include <thread>
#include <map>
#include <set>

#include "gui/program_process.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"
#include "unit/fakes/temp_dir.hpp"

// One program per data folder, as users meet it: a second start on the same session bus hands
// over to the running program (its window comes to the front), one from another session bus
// (another login) is refused with its text, and either writes nothing. Two data folders are two
// programs; a killed program leaves nothing behind that holds the next start off.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

enum class Second { hands_over, is_refused, runs };

struct Case {
    const char* name;
    bool same_folder;
    bool same_bus;
    bool first_killed;
    Second second;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Threads of the scheduler in this session (kernel names are cut to 15 characters).
int schedulers() {
    int n = 0;
    for (auto& process : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (!fs::is_directory(process.path() / "task", ec)) continue;
        for (auto& task : fs::directory_iterator(process.path() / "task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "tessaline-sched") ++n;
        }
    }
    return n;
}

int program_windows() {
    std::string out = run_output("xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// The id each program window carries toward the desktop (GTK's _GTK_APPLICATION_ID), in order.
std::multiset<std::string> window_application_ids() {
    std::multiset<std::string> ids;
    for (auto& [window, id] : program_windows_with("_GTK_APPLICATION_ID")) ids.insert(id.value_or(""));
    return ids;
}

// What is in the data folder: each file with its inode, size and time of change. The engine's
// own folders are left out: the running program's web processes write there when they like.
std::map<std::string, std::string> folder_state(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        if (it.depth() == 0 && (rel == "shell" || rel == "default-profile" || rel == "profiles" || rel == "adblock")) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        out[rel] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                   std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
}

class OneProgram : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        gtk_init(nullptr, nullptr);
    }
    void TearDown() override {
        stop_program(second);
        stop_program(first);
        if (cover_display) XCloseDisplay(cover_display);
    }
    fs::path data_home(int n) const { return dir / ("data" + std::to_string(n)); }
    fs::path folder(int n) const { return data_home(n) / "com.hadrow.tessaline"; }
    std::string log(const char* name) const { return read_file_if_exists(dir / name).value_or(""); }

    pid_t start(int data, bool own_bus, const char* log_name) {
        std::vector<std::string> env{"XDG_DATA_HOME=" + data_home(data).string(), "TESSALINE_RULES_URL="};
        // Another login of the same user: a session bus of its own.
        if (own_bus) return spawn_program(env, dir / log_name, "/usr/bin/dbus-run-session", {"--", TESSALINE_APP_BINARY});
        return spawn_program(env, dir / log_name);
    }

    // A white window over the whole screen, as another program's window would be.
    void cover_the_screen() {
        cover_display = XOpenDisplay(nullptr);
        ASSERT_NE(cover_display, nullptr);
        int screen = DefaultScreen(cover_display);
        Window w = XCreateSimpleWindow(cover_display, RootWindow(cover_display, screen), 0, 0,
                                       DisplayWidth(cover_display, screen), DisplayHeight(cover_display, screen), 0,
                                       BlackPixel(cover_display, screen), WhitePixel(cover_display, screen));
        XMapRaised(cover_display, w);
        XSync(cover_display, False);
        ASSERT_TRUE(wait_until([] { return near(Screen().at(4, 4), Rgb{255, 255, 255}, 2); }, 10s));
    }
    bool first_in_front() {
        Screen s;
        return s.ok() && near(s.at(4, 4), column_bg);
    }

    TempDir tmp{"tessaline-one"};
    const fs::path& dir = tmp.path();
    pid_t first = -1, second = -1;
    Display* cover_display = nullptr;
};

TEST_P(OneProgram, ASecondStart) {
    const Case& c = GetParam();
    // Columns wait for no filter compilation: the board is saved at once at start, and the
    // running program then leaves its files alone.
    for (int n : {1, 2}) {
        fs::create_directories(folder(n));
        write_file_atomic(folder(n) / "corkboard.json", R"({"version":4,"columnWidth":420,"adblock":false,"columns":[]})",
                          folder(n) / "corkboard.part");
    }
    first = start(1, false, "first.log");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_until([] { return program_windows() == 1 && schedulers() == 1; }, 60s)) << log("first.log");
    ASSERT_TRUE(wait_until([&] { return first_in_front(); }, 60s)) << log("first.log");
    // With XDG_DATA_HOME set, the first program is still the one the desktop knows.
    const std::string plain = "com.hadrow.tessaline";
    EXPECT_EQ(window_application_ids(), std::multiset<std::string>{plain});
    if (c.first_killed) {
        ::kill(first, SIGKILL);
        ASSERT_TRUE(wait_for_exit(first, 10s).has_value());
        ASSERT_TRUE(wait_until([] { return schedulers() == 0; }, 10s));
    }
    ASSERT_NO_FATAL_FAILURE(cover_the_screen());
    int second_folder = c.same_folder ? 1 : 2;
    auto before = folder_state(folder(second_folder));
    auto started = std::chrono::steady_clock::now();
    second = start(second_folder, !c.same_bus, "second.log");
    ASSERT_GT(second, 0);

    if (c.second == Second::runs) {
        int expected = c.first_killed ? 1 : 2;
        ASSERT_TRUE(wait_until([&] { return schedulers() == expected && program_windows() == expected; }, 60s))
            << log("second.log");
        EXPECT_EQ(log("second.log").find("already running"), std::string::npos) << log("second.log");
        EXPECT_EQ(log("first.log").find("handed over"), std::string::npos) << log("first.log");
        // Beside a program on another folder, the second takes its own folder's id.
        auto ids = window_application_ids();
        EXPECT_EQ(ids.count(plain), 1u);
        if (!c.first_killed) {
            ASSERT_EQ(ids.size(), 2u);
            EXPECT_TRUE(std::prev(ids.end())->starts_with(plain + ".f")) << *std::prev(ids.end());
        }
        return;
    }
    if (c.second == Second::is_refused) {
        // It says why in a window of its own, and ends once that is closed.
        std::string dialog;
        ASSERT_TRUE(wait_until([&] { return !(dialog = fatal_error_dialog()).empty(); }, 60s)) << log("second.log");
        EXPECT_FALSE(first_in_front()) << "a refused start presented the running window";
        ASSERT_TRUE(close_window(dialog));
    }
    auto status = wait_for_exit(second, 60s);
    ASSERT_TRUE(status.has_value()) << "the second start is still running; log:\n" << log("second.log");
    std::printf("[ the second start ended %lld ms after it began ]\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                        .count()));
    ASSERT_TRUE(WIFEXITED(*status)) << log("second.log");
    if (c.second == Second::hands_over) {
        EXPECT_EQ(WEXITSTATUS(*status), 0) << log("second.log");
        EXPECT_TRUE(wait_until([&] { return first_in_front(); }, 20s)) << "the running window was not presented";
        EXPECT_NE(log("first.log").find("another start on this data folder handed over to this one"), std::string::npos)
            << log("first.log");
    } else {
        EXPECT_EQ(WEXITSTATUS(*status), 1) << log("second.log");
        EXPECT_NE(log("second.log").find("Tessaline is already running on this data folder (" + folder(1).string() + ")"),
                  std::string::npos)
            << log("second.log");
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(first_in_front()) << "a refused start presented the running window";
    }
    // Nothing of the second start is left: no scheduler, no window, no file touched.
    EXPECT_EQ(schedulers(), 1);
    EXPECT_EQ(program_windows(), 1);
    EXPECT_EQ(folder_state(folder(1)), before);
    EXPECT_EQ(log("first.log").find("Failed"), std::string::npos) << log("first.log");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, OneProgram,
    ::testing::Values(Case{"same folder, same bus", true, true, false, Second::hands_over},
                      Case{"same folder, another bus", true, false, false, Second::is_refused},
                      Case{"another folder, same bus", false, true, false, Second::runs},
                      Case{"same folder, same bus, the first killed", true, true, true, Second::runs},
                      Case{"same folder, another bus, the first killed", true, false, true, Second::runs}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        bool word = true;
        for (const char* p = info.param.name; *p; ++p) {
            if (!std::isalnum(static_cast<unsigned char>(*p))) {
                word = true;
                continue;
            }
            name += word ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            word = false;
        }
        return name;
    });

}  // namespace
}  // namespace tessaline::testing
