/*
 * Checks that pointer clicks and key presses sent through the X server with xdotool reach the
 * WebKit view under the pointer. `SetUp` opens the shell and makes it record each mousedown. It
 * then places a child view "col-input" over the shell, which counts its own mousedowns. Finally it
 * waits until the window is mapped and keeps its X id, so xdotool can send window-relative
 * coordinates.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>

#include "gui/gui_harness.hpp"

namespace tessaline::testing {
namespace {

// Pointer and keys from the X server, through GTK, to the right view: the child view placed over
// the shell gets what lands on it, and the shell gets the rest.
class InputRouting : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<GuiHarness>();
        harness->open_shell();
        ASSERT_TRUE(harness->wait_for_js("shell", "document.documentElement.dataset.ready === 'true'"));
        harness->eval("shell",
                      "window.__clicks = []; document.addEventListener('mousedown', "
                      "e => window.__clicks.push([e.clientX, e.clientY])); 0");
        platform::WebViewSpec spec;
        spec.label = "col-input";
        spec.url =
            "data:text/html,<body style='margin:0;height:100vh' "
            "onmousedown='window.clicks=(window.clicks||0)+1'><input id=i style='width:200px'></body>";
        // The tests treat this as the box from (200,150), 300 wide and 300 high: (250,170) and
        // (260,160) fall inside it and (700,600) outside.
        spec.bounds = {200, 150, 300, 300};
        harness->app().web_views().create(spec);
        ASSERT_TRUE(harness->wait_for_js("col-input", "document.readyState === 'complete'"));
        GtkWidget* window = harness->desktop().window();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        pump_for(std::chrono::milliseconds(300));
        xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
    }

    void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        // `std::system` gives 0 only when xdotool succeeded. The pump afterwards lets GTK deliver
        // the synthetic events before the test checks.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        pump_for(std::chrono::milliseconds(200));
    }

    std::unique_ptr<GuiHarness> harness;
    unsigned long xid = 0;
};

TEST_F(InputRouting, ClicksAndKeysReachTheViewUnderThePointer) {
    // Inside the child view (window coordinates).
    xdotool("mousemove --window " + std::to_string(xid) + " 250 170 click 1");
    EXPECT_TRUE(harness->wait_for_js("col-input", "window.clicks === 1", std::chrono::seconds(5)));
    EXPECT_EQ(harness->eval("shell", "window.__clicks.length"), "0");

    // Outside it, on the shell.
    xdotool("mousemove --window " + std::to_string(xid) + " 700 600 click 1");
    EXPECT_TRUE(harness->wait_for_js("shell", "window.__clicks.length === 1", std::chrono::seconds(5)));
    // `eval` answers JSON, so the string from `JSON.stringify` comes back quoted. Equal
    // coordinates show that the shell's page starts at the window's origin.
    EXPECT_EQ(harness->eval("shell", "JSON.stringify(window.__clicks[0])"), "\"[700,600]\"");
    EXPECT_EQ(harness->eval("col-input", "window.clicks"), "1");

    // Keys go to the focused field of the child view.
    xdotool("mousemove --window " + std::to_string(xid) + " 260 160 click 1");
    xdotool("type --delay 20 ab");
    EXPECT_TRUE(harness->wait_for_js("col-input", "document.getElementById('i').value === 'ab'", std::chrono::seconds(5)));
}

TEST_F(InputRouting, AHiddenViewLetsClicksThroughToTheShell) {
    harness->app().web_views().hide("col-input");
    pump_for(std::chrono::milliseconds(200));
    xdotool("mousemove --window " + std::to_string(xid) + " 250 170 click 1");
    EXPECT_TRUE(harness->wait_for_js("shell", "window.__clicks.length === 1", std::chrono::seconds(5)));
    // `|| 0` is needed because an unset `window.clicks` would come back as "null".
    EXPECT_EQ(harness->eval("col-input", "window.clicks || 0"), "0");
}

}  // namespace
}  // namespace tessaline::testing
