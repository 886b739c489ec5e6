#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>

#include "app/run.hpp"
#include "columns/column_placement.hpp"
#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"

// A column view comes back into sight under the pointer when a click closes the dialog over it.
// The second click of that double-click lands in the view, never in the shell page: the view
// must drop it, and take every other click as it did. Driven through the X server.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A network page that keeps the pointer's button events it sees, and can scroll.
constexpr const char* clicks_page = R"(<!doctype html><body style="margin:0;height:5000px"><script>
window.seen = [];
for (const type of ["mousedown", "mouseup", "click", "dblclick"])
  addEventListener(type, (e) => seen.push(type + ":" + e.detail), true);
addEventListener("mousemove", () => { window.moved = true; }, true);
</script></body>)";

const std::string no_clicks = R"("")";
const std::string one_click = R"("mousedown:1,mouseup:1,click:1")";
const std::string double_click = R"("mousedown:1,mouseup:1,click:1,mousedown:2,mouseup:2,click:2,dblclick:2")";

// The column's box on the page, and the point under the pointer inside it.
constexpr double column_x = 200, column_y = 150, column_width = 400, column_height = 500;
constexpr int pointer_x = 400, pointer_y = 400;

class ShownColumnClicks : public ::testing::Test {
protected:
    // A column on the loopback page whose presses are held for `pause` after a click that
    // brought it back, not yet placed; the pointer stands where it will be.
    void start(std::chrono::milliseconds pause) {
        site = std::make_unique<LoopbackSite>();
        site->page("/clicks", clicks_page);
        platform::gtk::DesktopOptions options;
        options.shown_view_click_pause = pause;
        harness = std::make_unique<GuiHarness>(Config::built_in(), nullptr, options);
        put_columns_on(*harness, *site, "/clicks");
        App& app = harness->app();
        // A blank shell that counts the presses it gets: nothing on it acts on a click.
        platform::ShellSettings shell = shell_settings(app);
        shell.shell_url = "about:blank";
        harness->desktop().create_main_window(shell);
        ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(harness->desktop().shell_view()); }));
        harness->eval("shell", "window.presses = 0; addEventListener('mousedown', () => ++window.presses, true); 0");
        label = build_column_webview(app, {"clicks", Platform::x, "", "X", "default", UserAgentMode::desktop});
        ASSERT_TRUE(harness->wait_for_js(label, "document.readyState === 'complete' && !!window.seen", 60s));
        GtkWidget* window = harness->desktop().window();
        ASSERT_TRUE(
            pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
        xdotool("mousemove --window " + xid + " " + std::to_string(pointer_x) + " " + std::to_string(pointer_y));
        int clicks_apart = 0;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &clicks_apart, nullptr);
        double_click_time = std::chrono::milliseconds(clicks_apart);
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // As the page places its column, in sight, and waits until it stands in its box.
    void place() {
        set_column_bounds(harness->app(), {{"clicks", column_x, column_y, column_width, column_height, true}}, {900});
        GtkWidget* view = GTK_WIDGET(harness->desktop().child_view(label));
        ASSERT_TRUE(pump_until([&] {
            GtkAllocation a;
            gtk_widget_get_allocation(view, &a);
            return gtk_widget_get_mapped(view) && a.x == column_x && a.y == column_y;
        }));
    }

    // A click where the hidden column stands, which the shell takes.
    void click_the_shell() {
        std::string before = harness->eval("shell", "window.presses");
        xdotool("click 1");
        ASSERT_TRUE(harness->wait_for_js("shell", "window.presses > " + before, 5s)) << "the shell got no click";
    }

    // As a dialog over the board does: the columns hidden, then shown again when it closes, by a
    // click on the shell or by a key.
    void bring_back(bool by_a_click) {
        set_columns_visible(harness->app(), false);
        if (by_a_click) {
            ASSERT_NO_FATAL_FAILURE(click_the_shell());
        }
        set_columns_visible(harness->app(), true);
    }

    // What the page saw of the buttons since the last look, once it has seen `count` events and
    // every event sent before has come: the pointer's move comes after them.
    std::string seen(size_t count = 0) {
        EXPECT_TRUE(harness->wait_for_js(label, "seen.length >= " + std::to_string(count), 10s))
            << harness->eval(label, "seen.join()");
        harness->eval(label, "window.moved = false; 0");
        xdotool("mousemove_relative 2 0");
        EXPECT_TRUE(harness->wait_for_js(label, "window.moved", 5s)) << "the page saw the pointer move";
        xdotool("mousemove_relative -- -2 0");
        std::string events = harness->eval(label, "seen.join()");
        harness->eval(label, "seen = []; 0");
        // The next click is a click of its own, not the third of a triple.
        pump_for(2 * double_click_time + 100ms);
        return events;
    }

    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
    std::string label;
    std::string xid;
    std::chrono::milliseconds double_click_time{};
};

TEST_F(ShownColumnClicks, AColumnThatAClickBroughtBackDropsTheSecondClickOfThePair) {
    // Long enough that every click below comes within it, however slow the machine.
    start(10min);

    // Shown for the first time right after a click, and placed again while in sight: neither is
    // a return, and a double-click is a double-click.
    click_the_shell();
    ASSERT_NO_FATAL_FAILURE(place());
    xdotool("click --repeat 2 --delay 120 1");
    EXPECT_EQ(seen(7), double_click);
    ASSERT_NO_FATAL_FAILURE(place());
    xdotool("click --repeat 2 --delay 120 1");
    EXPECT_EQ(seen(7), double_click);

    // The click that closes a dialog brings the column back under the pointer, and the clicks
    // that follow at once are dropped, press and release, and none goes through to the shell.
    bring_back(true);
    xdotool("click --repeat 2 --delay 120 1");
    EXPECT_EQ(seen(), no_clicks) << "the second click of the pair reached the page";
    EXPECT_EQ(harness->eval("shell", "window.presses"), "2");

    // The wheel still scrolls the page at once.
    bring_back(true);
    xdotool("click 5");
    EXPECT_TRUE(harness->wait_for_js(label, "window.scrollY > 0", 5s)) << "the wheel did not scroll the page";
    EXPECT_EQ(seen(), no_clicks);
}

TEST_F(ShownColumnClicks, AColumnTakesEveryOtherClick) {
    const auto pause = platform::gtk::DesktopOptions{}.shown_view_click_pause;
    start(pause);
    ASSERT_NO_FATAL_FAILURE(place());
    xdotool("click 1");
    EXPECT_EQ(seen(3), one_click);

    // Brought back by a key, long after the last click: a click at once is the user's.
    pump_for(2 * pause);
    bring_back(false);
    xdotool("click 1");
    EXPECT_EQ(seen(3), one_click);

    // Brought back by a click, and clicked once the pair's moment has passed.
    bring_back(true);
    pump_for(2 * pause);
    xdotool("click --repeat 2 --delay 120 1");
    EXPECT_EQ(seen(7), double_click);
}

}  // namespace
}  // namespace tessaline::testing
