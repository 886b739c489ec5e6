/*
 * Helpers for the tests that run the real program: colour comparison, a polling wait that keeps
 * the test's own loop turning, Screen snapshots of the X root window, and the ShellProgram
 * fixture. SetUp makes a temporary folder and a loopback site; start or start_on_x_columns writes
 * the board there and spawns the program, returning once its window shows at the screen's origin.
 * TearDown stops the program before it drops the site and removes the folder.
 */
#include "gui/shell_program.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/command_registry.hpp"
#include "commands/commands.hpp"
#include "gui/gui_harness.hpp"
#include "gui/program_process.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {

using namespace std::chrono_literals;

bool near(Rgb a, Rgb b, int tolerance) {
    // Each channel must be within the tolerance on its own; with 8, {0x2a,0x7f,0x62} is near
    // {0x30,0x78,0x62}.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string css_colour(Rgb colour) {
    char text[8];
    // Masking keeps each channel to two hex digits, so the seven characters and the terminator fit
    // in eight bytes.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r & 0xff, colour.g & 0xff, colour.b & 0xff);
    return text;
}

std::string plain_page(Rgb colour) {
    // No margin and full viewport height, so the colour covers the whole view.
    return "<!doctype html><body style='margin:0;height:100vh;background:" + css_colour(colour) + "'></body>";
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // done is tried before the deadline, so even a zero timeout checks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The test's own loop runs meanwhile, so the loopback sites it serves answer.
        pump_for(100ms);
    }
    return true;
}

bool page_at_viewport_top(const Screen& screen, int x, Rgb page) {
    // The page colour one pixel inside the viewport and not two above it: with viewport_top 136, y
    // 137 must match and y 134 must not.
    return near(screen.at(x, viewport_top + 1), page) && !near(screen.at(x, viewport_top - 2), page);
}

Screen::Screen() {
    GdkWindow* root = gdk_get_default_root_window();
    // A snapshot of this moment; later reads never see newer pixels, and a failed grab leaves ok()
    // false.
    m_pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

Screen::~Screen() {
    if (m_pixbuf) g_object_unref(m_pixbuf);
}

Rgb Screen::at(int x, int y) const {
    // The pixel's offset is its row times the row stride plus x times the channel count; the first
    // three bytes are red, green and blue.
    const guchar* p = gdk_pixbuf_read_pixels(m_pixbuf) + y * gdk_pixbuf_get_rowstride(m_pixbuf) +
                      x * gdk_pixbuf_get_n_channels(m_pixbuf);
    return {p[0], p[1], p[2]};
}

int Screen::bright(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgb c = at(x, y);
            // Bright means all three channels above 0x90.
            if (c.r > 0x90 && c.g > 0x90 && c.b > 0x90) ++n;
        }
    return n;
}

// The rectangle is half-open: x0 to x1-1 and y0 to y1-1.
int Screen::count(Rgb colour, int x0, int y0, int x1, int y1, int tolerance) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (near(at(x, y), colour, tolerance)) ++n;
    return n;
}

void Screen::save(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    gdk_pixbuf_save(m_pixbuf, path.c_str(), "png", nullptr, nullptr);
}

void ShellProgram::SetUp() {
    gtk_init(nullptr, nullptr);
    char templ[] = "/tmp/tessaline-program.XXXXXX";
    // mkdtemp fills in the X's in templ; m_dir takes its own copy of the name.
    m_dir = mkdtemp(templ);
    fs::create_directories(m_dir / "data");
    m_artifacts = fs::path(TESSALINE_ARTIFACTS_DIR);
    m_site = std::make_unique<LoopbackSite>();
}

void ShellProgram::TearDown() {
    // The program stops before the site it loads from goes and before its folder is removed.
    stop();
    m_site.reset();
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

std::optional<Json> ShellProgram::read_json(const fs::path& path) const {
    auto text = read_file_if_exists(path);
    if (!text) return std::nullopt;
    // A file caught between writes fails to parse and reads as nothing.
    try {
        return parse_json(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ShellProgram::start() { start(TESSALINE_TEST_BUILD_BINARY, {"--site", "x=" + m_site->origin()}); }


void ShellProgram::start(const fs::path& binary, const std::vector<std::string>& args) {
    // No rules server: nothing leaves the machine.
    m_pid = spawn_program({"XDG_DATA_HOME=" + (m_dir / "data").string(), "TESSALINE_RULES_URL="}, m_dir / "program.log",
                          binary, args);
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(wait_until([&] { return !window_id().empty(); }, 30s)) << "no window; log:\n" << program_log();
    // The window sits at the screen's origin: there is no window manager, or one that keeps it there.
    ASSERT_TRUE(wait_until([&] { return Screen().ok() && near(Screen().at(4, 4), column_bg); }, 30s))
        << "the top bar never appeared; log:\n"
        << program_log();
}

void ShellProgram::start_on_x_columns(const std::vector<std::string>& paths, int column_width,
                                      std::vector<std::string> args) {
    fs::create_directories(app_dir());
    Json board = parse_json(R"({"version": 4, "adblock": false, "columns": []})");
    board["columnWidth"] = column_width;
    for (size_t i = 0; i < paths.size(); ++i) {
        // Ids run c1, c2 and so on, and each doubles as the column's profile.
        std::string id = "c" + std::to_string(i + 1);
        board["columns"].push_back({{"id", id},
                                    {"platform", "x"},
                                    {"title", "X"},
                                    {"profile", id},
                                    {"userAgent", "desktop"},
                                    {"url", m_site->origin() + paths[i]}});
    }
    write_file(board_file(), board.dump());
    // The site and certificate flags go before the caller's own arguments.
    args.insert(args.begin(),
                {"--site", "x=" + m_site->origin(), "--trust-certificate", m_site->certificate_file().string()});
    start(TESSALINE_TEST_BUILD_BINARY, args);
}

void ShellProgram::stop() {
    // Nothing was started, so there is nothing to stop.
    if (m_pid <= 0) return;
    stop_program(m_pid);
    // Waits up to five seconds for the window to go; the outcome is not checked.
    wait_until([&] { return window_id().empty(); }, 5s);
}

std::string ShellProgram::window_id(bool visible) {
    std::string flags = visible ? "--onlyvisible " : "";
    // The exact title Tessaline; only the first match is taken.
    std::string id = run_output("xdotool search " + flags + "--name '^Tessaline$' 2>/dev/null | head -n1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

std::string ShellProgram::program_log() { return read_file_if_exists(m_dir / "program.log").value_or(""); }

void ShellProgram::xdotool(const std::string& args) {
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // A plain sleep, so the test's loop does not turn while the program takes the input.
    std::this_thread::sleep_for(300ms);
}

}  // namespace tessaline::testing
