#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "gui/program_process.hpp"
#include "app/command_registry.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"


// The real program, started as users start it, driven through the X server with xdotool and
// checked by what reaches the screen and the disk.

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

constexpr Rgb page_bg{0x0b, 0x0d, 0x10};
constexpr Rgb column_bg{0x14, 0x18, 0x1d};

bool near(Rgb a, Rgb b, int tolerance = 8) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A picture of the whole X screen.
class Screen {
public:
    Screen() {
        GdkWindow* root = gdk_get_default_root_window();
        m_pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    }
    ~Screen() {
        if (m_pixbuf) g_object_unref(m_pixbuf);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Rgb at(int x, int y) const {
        const guchar* p = gdk_pixbuf_read_pixels(m_pixbuf) + y * gdk_pixbuf_get_rowstride(m_pixbuf) +
                          x * gdk_pixbuf_get_n_channels(m_pixbuf);
        return {p[0], p[1], p[2]};
    }
    // Pixels in the rectangle that are bright, as text is on the dark page.
    int bright(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                Rgb c = at(x, y);
                if (c.r > 0x90 && c.g > 0x90 && c.b > 0x90) ++n;
            }
        return n;
    }
    void save(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        gdk_pixbuf_save(m_pixbuf, path.c_str(), "png", nullptr, nullptr);
    }
    bool ok() const { return m_pixbuf != nullptr; }

private:
    GdkPixbuf* m_pixbuf = nullptr;
};

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override {
        CommandRegistry registry;
        register_all_commands(registry);
        for (const char* command : {"get_corkboard", "add_column", "set_column_bounds", "set_column_width", "get_adblock"}) {
            if (!registry.find(command)) GTEST_SKIP() << "the program does not answer " << command << " yet";
        }
        gtk_init(nullptr, nullptr);
        char templ[] = "/tmp/tessaline-program.XXXXXX";
        m_dir = mkdtemp(templ);
        fs::create_directories(m_dir / "data");
        m_artifacts = fs::path(TESSALINE_SOURCE_DIR) / "tests" / "artifacts";
    }

    void TearDown() override {
        stop();
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }

    fs::path board_file() const { return m_dir / "data" / "com.hadrow.tessaline" / "corkboard.json"; }

    std::optional<Json> board() const {
        auto text = read_file_if_exists(board_file());
        if (!text) return std::nullopt;
        try {
            return parse_json(*text);
        } catch (const std::exception&) {
            return std::nullopt;  // caught between writes
        }
    }

    void start() {
        // No rules server: nothing leaves the machine.
        m_pid = spawn_program({"XDG_DATA_HOME=" + (m_dir / "data").string(), "TESSALINE_RULES_URL="},
                              m_dir / "program.log");
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(wait_until([&] { return !window_id().empty(); }, 30s)) << "no window; log:\n" << program_log();
        // The window sits at the screen's origin (there is no window manager).
        ASSERT_TRUE(wait_until([&] { return Screen().ok() && near(Screen().at(4, 4), column_bg); }, 30s))
            << "the top bar never appeared; log:\n"
            << program_log();
    }

    void stop() {
        if (m_pid <= 0) return;
        stop_program(m_pid);
        wait_until([&] { return window_id().empty(); }, 5s);
    }

    std::string window_id() { return run_output("xdotool search --name '^Tessaline$' 2>/dev/null | head -n1"); }
    std::string program_log() { return read_file_if_exists(m_dir / "program.log").value_or(""); }

    void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::this_thread::sleep_for(300ms);
    }

    fs::path m_dir;
    fs::path m_artifacts;
    pid_t m_pid = -1;
};

// Layout of the page (CSS pixels, scale 1): a 44-pixel top bar; the navigation with its 24-pixel
// tab row once a column exists, then the 18-pixel scroll bar, 4 pixels of padding and a border;
// the corkboard's 8-pixel gap; a column's 1-pixel border and 36-pixel header.
constexpr int board_top_with_tabs = 44 + 4 + 24 + 18 + 1;
constexpr int column_left = 8;
constexpr int header_mid = board_top_with_tabs + 8 + 18;
constexpr int viewport_top = board_top_with_tabs + 8 + 1 + 36;

TEST_F(ShellProgram, FirstStartAddAColumnAndRestart) {
    start();
    // First start: the empty notice stands in the middle of the board.
    bool notice = wait_until([&] { return Screen().bright(420, 380, 1020, 560) > 50; }, 20s);
    Screen().save(m_artifacts / "shell_program_first_start.png");
    ASSERT_TRUE(notice) << "log:\n" << program_log();

    // The width: focus the slider from the page's start and send it to its end (640).
    xdotool("mousemove 400 22 click 1");
    xdotool("key Tab End");
    ASSERT_TRUE(wait_until([&] { auto b = board(); return b && b->value("columnWidth", 0) == 640; }, 20s))
        << "corkboard.json: " << read_file_if_exists(board_file()).value_or("(none)");

    // Add a column: the top bar's last button, then the dialog's default button.
    xdotool("mousemove 1398 22 click 1");
    std::this_thread::sleep_for(500ms);
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { auto b = board(); return b && b->at("columns").size() == 1; }, 30s))
        << "corkboard.json: " << read_file_if_exists(board_file()).value_or("(none)") << "\nlog:\n"
        << program_log();
    Json column = board()->at("columns").at(0);
    EXPECT_EQ(column.at("platform"), "x");
    EXPECT_EQ(column.at("userAgent"), "desktop");
    EXPECT_EQ(column.at("profile"), column.at("id"));

    // The column's own view now covers its black viewport box, right below its header.
    auto placed = [&] {
        Screen s;
        Rgb inside = s.at(column_left + 320, viewport_top + 300);
        return near(s.at(column_left + 636, header_mid), column_bg) && !near(inside, Rgb{0, 0, 0}, 2) &&
               !near(inside, page_bg, 2);
    };
    ASSERT_TRUE(wait_until(placed, 60s)) << "log:\n" << program_log();
    Screen().save(m_artifacts / "shell_program_with_column.png");

    // After a restart the column and the width are back.
    stop();
    start();
    ASSERT_TRUE(wait_until(placed, 60s)) << "log:\n" << program_log();
    Screen after;
    after.save(m_artifacts / "shell_program_after_restart.png");
    EXPECT_TRUE(near(after.at(column_left + 636, header_mid), column_bg));
    EXPECT_TRUE(near(after.at(column_left + 644, header_mid), page_bg));
    EXPECT_EQ(board()->at("columns").size(), 1u);
}

}  // namespace
}  // namespace tessaline::testing
