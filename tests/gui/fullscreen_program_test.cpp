#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/media_clips.hpp"
#include "gui/shell_program.hpp"
#include "gui/user_session.hpp"

// A video of a column goes fullscreen in the real program, from the user's click on the page's
// button: it covers the whole window (and the window the whole screen where the desktop makes
// it fullscreen: under openbox, as on a desktop), and every way of ending it puts the window, the
// top bar and the columns back. Checked by the screen's pixels; the screenshots go to the test
// artifacts.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int column_width = 420;
constexpr Rgb video_colour{(solid_colour >> 16) & 0xff, (solid_colour >> 8) & 0xff, solid_colour & 0xff};
constexpr Rgb first_page{0x2a, 0x7f, 0x62};
constexpr Rgb second_page{0x3a, 0x4f, 0x9a};

// The first column's page: a player at its top as the networks' players are, a box with the
// video filling it, and under it a button that asks for the player fullscreen and one that asks
// for the video element itself; the page's own end of it is on the key "q". It reports what
// happens to it as requests for /r/WHAT, and its viewport in fullscreen, as it enters and as it
// changes, as /r/in-WIDTHxHEIGHT.
std::string video_page() {
    return std::string(R"(<!doctype html><html><body style="margin:0;height:100vh;background:)") +
           css_colour(first_page) + R"(">
<style>
#player { width: 400px; height: 250px; }
#player:fullscreen { width: 100%; height: 100%; }
video { display: block; width: 100%; height: 100%; object-fit: fill; }
button { position: absolute; left: 20px; width: 200px; height: 60px; }
</style>
<div id="player"><video id="clip" muted loop></video></div>
<button id="player-button" style="top:300px">player</button>
<button id="video-button" style="top:380px">video</button>
<script>
const report = (what) => fetch('/r/' + what);
clip.addEventListener('playing', () => report('playing'), { once: true });
clip.src = '/clip.mp4';
clip.play();
const full = (element) => () => element.requestFullscreen().catch((e) => report('refused-' + e.name));
document.getElementById('player-button').addEventListener('click', full(player));
document.getElementById('video-button').addEventListener('click', full(clip));
const viewport = () => report('in-' + innerWidth + 'x' + innerHeight);
document.addEventListener('fullscreenchange', () => (document.fullscreenElement ? viewport() : report('out')));
addEventListener('resize', () => { if (document.fullscreenElement) viewport(); });
addEventListener('keydown', (e) => { if (e.key === 'q') document.exitFullscreen(); });
</script></body></html>)";
}

// Points of column `index` (from 0), `y` pixels down its page.
int page_x(int index, int x) { return column_left + 1 + index * (column_width + 8) + x; }
int page_y(int y) { return viewport_top + y; }

struct Size {
    int width, height;
};

class FullscreenProgram : public ShellProgram, public ::testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_desktop(GetParam(), m_window_manager));
        m_site->resource("/clip.mp4", media_clips().solid, "video/mp4");
        m_site->page("/video", video_page());
        m_site->page("/plain", plain_page(second_page));
    }

    // The program on the two columns, the video playing and both pages in their boxes.
    void start_program() {
        ASSERT_NO_FATAL_FAILURE(start_on_x_columns({"/video", "/plain"}, column_width));
        ASSERT_TRUE(wait_until([&] { return reported("playing") > 0; }, 60s)) << "no video played; log:\n"
                                                                              << program_log();
        ASSERT_TRUE(wait_until([&] { return in_place(Screen()); }, 30s)) << "the columns never showed; log:\n"
                                                                         << program_log();
    }

    size_t reported(const std::string& what) {
        size_t n = 0;
        for (const auto& r : m_site->requests()) n += r.path == "/r/" + what;
        return n;
    }

    // The last report of the page that starts with `prefix`, the prefix taken off.
    std::optional<std::string> last_report(const std::string& prefix) {
        std::optional<std::string> last;
        for (const auto& r : m_site->requests())
            if (r.path.starts_with("/r/" + prefix)) last = r.path.substr(3 + prefix.size());
        return last;
    }

    Size window_size() {
        std::string geometry = run_output("xdotool getwindowgeometry --shell " + window_id(true));
        auto value = [&](const std::string& name) {
            size_t at = geometry.find(name + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
        };
        return {value("WIDTH"), value("HEIGHT")};
    }

    // The top bar, the video in the first column's box with its page under it, and the second
    // column's page in its own box: as the program shows them without fullscreen.
    bool in_place(const Screen& screen) {
        return near(screen.at(4, 4), column_bg) && page_at_viewport_top(screen, page_x(1, 200), second_page) &&
               near(screen.at(page_x(0, 200), page_y(125)), video_colour, 12) &&
               near(screen.at(page_x(0, 300), page_y(460)), first_page) &&
               near(screen.at(page_x(1, 200), page_y(125)), second_page) &&
               near(screen.at(page_x(1, 200), page_y(460)), second_page);
    }

    // Nothing of the program shows: neither the top bar nor either column's page.
    bool program_covered(const Screen& screen) {
        return !near(screen.at(4, 4), column_bg) && !near(screen.at(page_x(0, 300), page_y(460)), first_page) &&
               !near(screen.at(page_x(1, 200), page_y(125)), second_page) &&
               !near(screen.at(page_x(1, 200), page_y(460)), second_page);
    }

    // The video's colour all over `size` from the screen's corner: the window's whole area.
    bool video_covers(const Screen& screen, Size size) {
        if (size.width <= 0 || size.height <= 0) return false;
        for (int y = 2; y < size.height; y += size.height / 24)
            for (int x = 2; x < size.width; x += size.width / 32)
                if (!near(screen.at(x, y), video_colour, 12)) return false;
        return near(screen.at(size.width - 3, size.height - 3), video_colour, 12);
    }

    void save(const Screen& screen, const std::string& name) {
        screen.save(m_artifacts / ("fullscreen-" + name + ".png"));
    }

    // Clicks the page's button for the player or the video: it goes fullscreen.
    void go_fullscreen(const std::string& element) {
        size_t before = m_site->requests().size();
        int y = element == "player" ? 330 : 410;
        xdotool("mousemove " + std::to_string(page_x(0, 120)) + " " + std::to_string(page_y(y)) + " click 1");
        ASSERT_TRUE(wait_until(
            [&] {
                auto seen = m_site->requests();
                for (size_t i = before; i < seen.size(); ++i)
                    if (seen[i].path.starts_with("/r/in-") || seen[i].path.starts_with("/r/refused-")) return true;
                return false;
            },
            20s))
            << "no fullscreen; log:\n"
            << program_log();
        ASSERT_EQ(reported("refused-TypeError") + reported("refused-NotAllowedError"), 0u);
    }

    void TearDown() override {
        ShellProgram::TearDown();
        m_window_manager.reset();
    }

    // The desktop's own, where it makes windows fullscreen; none on a bare display.
    std::unique_ptr<WindowManager> m_window_manager;
};

// The ways a fullscreen ends, with a desktop that makes windows fullscreen (its window manager)
// and without one. The networks' players put their box fullscreen, which the test sees in the
// video's colour; a page may ask for the video element itself too, which this engine shows black
// under Xvfb even in a plain window of its own: there the page's viewport tells its size.
TEST_P(FullscreenProgram, TheVideoCoversTheWindowUntilItEnds) {
    struct Case {
        std::string name;
        std::string element;
        Desktop desktop;
        std::function<void()> end;
    } cases[] = {
        {"escape", "player", Desktop::window_manager, [this] { xdotool("key Escape"); }},
        {"exit-by-page", "player", Desktop::window_manager, [this] { xdotool("key q"); }},
        {"desktop-leaves", "player", Desktop::window_manager,
         [this] { ASSERT_TRUE(take_out_of_fullscreen(window_id(true))); }},
        {"escape-without-window-manager", "player", Desktop::bare, [this] { xdotool("key Escape"); }},
        // The fault that was: the click went to the other column, and the Escape after it there.
        {"click-where-a-column-was-then-escape", "player", Desktop::bare,
         [this] {
             xdotool("mousemove " + std::to_string(page_x(1, 200)) + " " + std::to_string(page_y(300)) + " click 1");
             xdotool("key Escape");
         }},
        {"video-element", "video", Desktop::bare, [this] { xdotool("key Escape"); }},
    };
    ASSERT_NO_FATAL_FAILURE(start_program());
    const Size normal = window_size();
    const bool desktop_fullscreen = GetParam() == Desktop::window_manager;
    for (const Case& c : cases) {
        if (c.desktop != GetParam()) continue;
        SCOPED_TRACE(c.name);
        const std::string window = window_id(true);
        Screen before;
        save(before, c.name + "-before");
        ASSERT_TRUE(in_place(before));

        size_t out = reported("out");
        ASSERT_NO_FATAL_FAILURE(go_fullscreen(c.element));
        // Where the desktop allows it the window is fullscreen, as large as the screen.
        const Size covered = desktop_fullscreen ? Size{1920, 1080} : normal;
        if (desktop_fullscreen) {
            EXPECT_TRUE(wait_until([&] { return is_fullscreen(window); }, 20s)) << "the window stayed as it was";
        }
        EXPECT_TRUE(wait_until([&] { return window_size().width == covered.width; }, 20s));
        const std::string viewport = std::to_string(covered.width) + "x" + std::to_string(covered.height);
        EXPECT_TRUE(wait_until([&] { return last_report("in-") == viewport; }, 20s))
            << "the page's fullscreen viewport is " << last_report("in-").value_or("none") << ", not the window's "
            << viewport;
        EXPECT_TRUE(wait_until(
            [&] {
                Screen screen;
                return c.element == "player" ? video_covers(screen, covered) : program_covered(screen);
            },
            20s))
            << "the fullscreen does not cover the window; log:\n"
            << program_log();
        save(Screen(), c.name + "-during");

        // It lasts until its end comes, whatever else the desktop tells the window meanwhile.
        EXPECT_EQ(reported("out"), out) << "the fullscreen ended by itself";
        ASSERT_NO_FATAL_FAILURE(c.end());
        EXPECT_TRUE(wait_until([&] { return reported("out") > out; }, 20s)) << "the fullscreen did not end";
        if (desktop_fullscreen) {
            EXPECT_TRUE(wait_until([&] { return !is_fullscreen(window); }, 20s)) << "the window stayed fullscreen";
        }
        EXPECT_TRUE(wait_until([&] { return window_size().width == normal.width; }, 20s));
        EXPECT_TRUE(wait_until([&] { return in_place(Screen()); }, 20s))
            << "the window, the top bar and the columns are not back in place; log:\n"
            << program_log();
        save(Screen(), c.name + "-after");
    }
}

// The window's shortcut for a dialog of the shell ends the fullscreen first: the window leaves
// fullscreen where the desktop made it so, and the dialog opens in sight with the columns out of
// sight under it, as it always opens, and they come back as it closes. (A page out of sight has
// no rendering steps, where the engine tells it of the change: it hears of the end once it is
// back.)
TEST_P(FullscreenProgram, AShortcutForADialogEndsItFirst) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    const Size normal = window_size();
    const std::string window = window_id(true);
    ASSERT_NO_FATAL_FAILURE(go_fullscreen("player"));
    if (GetParam() == Desktop::window_manager) {
        ASSERT_TRUE(wait_until([&] { return is_fullscreen(window); }, 20s)) << "the window stayed as it was";
    }
    ASSERT_TRUE(wait_until([&] { return video_covers(Screen(), window_size()); }, 20s));
    size_t out = reported("out");
    xdotool("key ctrl+n");
    EXPECT_TRUE(wait_until(
        [&] {
            Screen screen;
            return near(screen.at(4, 4), top_bar_under_dialog, 3) &&
                   !near(screen.at(page_x(0, 300), page_y(460)), first_page) &&
                   !near(screen.at(page_x(1, 200), page_y(460)), second_page);
        },
        20s))
        << "the add dialog is not open with the columns out of sight; log:\n"
        << program_log();
    save(Screen(), "shortcut-dialog-" + desktop_test_name(GetParam()));
    if (GetParam() == Desktop::window_manager) {
        EXPECT_TRUE(wait_until([&] { return !is_fullscreen(window); }, 20s)) << "the window stayed fullscreen";
    }
    EXPECT_TRUE(wait_until([&] { return window_size().width == normal.width; }, 20s));
    xdotool("key Escape");
    EXPECT_TRUE(wait_until([&] { return in_place(Screen()); }, 20s)) << "the columns did not come back";
    EXPECT_TRUE(wait_until([&] { return reported("out") > out; }, 20s)) << "the fullscreen did not end";
}

INSTANTIATE_TEST_SUITE_P(Desktops, FullscreenProgram, ::testing::Values(Desktop::bare, Desktop::window_manager),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return desktop_test_name(info.param); });

}  // namespace
}  // namespace tessaline::testing
