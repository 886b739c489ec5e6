#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>

#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"
#include "unit/fakes/temp_dir.hpp"

// The window's shortcuts, typed through the X server as a user types them, with the keyboard
// where a user leaves it: in a column after clicking into its page, or on a check box of the
// shell's own dialog.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

class WindowShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        // A network page that keeps the keys it sees.
        site->page("/feed",
                   "<!doctype html><body style='margin:0;height:100vh'><h1>feed</h1><input id='field'><script>"
                   "window.keys = []; addEventListener('keydown', (e) => { if (!['Shift', 'Control', 'Alt', "
                   "'Meta'].includes(e.key)) keys.push((e.shiftKey ? 'S-' : '') + e.key); });"
                   "</script></body>");
        harness = std::make_unique<GuiHarness>();
        put_columns_on(*harness, *site, "/feed");
        App& app = harness->app();
        {
            auto board = app.state<CorkboardState>().board.lock();
            // More columns than the window is wide, so that the board can scroll.
            for (int i = 0; i < 5; ++i) {
                std::string id = "c" + std::to_string(i);
                board->columns.push_back({id, Platform::x, "", "Column " + id, "default", UserAgentMode::desktop});
            }
        }
        harness->open_shell();
        restore_column_webviews(app);
        ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('#corkboard > .column').length === 5"));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(harness->wait_for_js("col-c" + std::to_string(i), "!!document.querySelector('h1')", 30s));
        window = harness->desktop().window();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        // The page has placed the first column over its box.
        ASSERT_TRUE(pump_until([&] {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(view("c0")), &a);
            return gtk_widget_get_mapped(GTK_WIDGET(view("c0"))) && a.x >= 0 && a.x < 100;
        }));
        xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    WebKitWebView* view(const std::string& id) { return harness->desktop().child_view(column_label(id)); }
    GtkWidget* focus() { return gtk_window_get_focus(GTK_WINDOW(window)); }

    void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        pump_for(200ms);
    }
    // Clicks the middle of an element of the shell page, found by `selector`.
    void click_shell(const std::string& selector) {
        std::string box = harness->eval(
            "shell", "(() => { const r = document.querySelector(" + Json(selector).dump() +
                         ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                         "Math.round(r.top + r.height / 2)]; })()");
        Json xy = Json::parse(box);
        xdotool("mousemove --window " + xid + " " + std::to_string(xy[0].get<int>()) + " " +
                std::to_string(xy[1].get<int>()) + " click 1");
    }
    // Clicks into a column's page, which takes the keyboard.
    void click_into_column(const std::string& id) {
        click_shell("#corkboard [data-id='" + id + "'] [data-role='viewport']");
        ASSERT_TRUE(pump_until([&] { return focus() == GTK_WIDGET(view(id)); }, 5s)) << "the column did not take the focus";
    }
    bool dialog_open(const std::string& id) {
        return harness->eval("shell", "document.getElementById('" + id + "').open") == "true";
    }
    void close_dialog(const std::string& id) {
        xdotool("key Escape");
        ASSERT_TRUE(harness->wait_for_js("shell", "!document.getElementById('" + id + "').open", 5s))
            << id << " did not close on Escape: the keyboard is not in the shell";
    }
    int scroll_left() { return std::stoi(harness->eval("shell", "Math.round(document.getElementById('corkboard').scrollLeft)")); }

    TempDir tmp{"tessaline-shortcuts"};
    const fs::path& dir = tmp.path();
    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
    GtkWidget* window = nullptr;
    std::string xid;
};

TEST_F(WindowShortcuts, WorkWithTheKeyboardInAColumn) {
    struct Case {
        std::string keys;
        std::string dialog;  // opened, or "" for a scroll
        int scrolled = 0;    // +1 right, -1 left
    } cases[] = {
        {"shift+Right", "", +1}, {"shift+Left", "", -1},        {"ctrl+n", "add-dialog"},
        {"ctrl+shift+n", "compose-dialog"}, {"super+n", "add-dialog"}, {"super+shift+N", "compose-dialog"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.keys);
        click_into_column("c1");
        harness->eval("col-c1", "window.keys = []; 0");
        int before = scroll_left();
        xdotool("key " + c.keys);
        if (c.dialog.empty()) {
            ASSERT_TRUE(pump_until([&] { return c.scrolled > 0 ? scroll_left() > before + 300 : scroll_left() < before - 300; },
                                   5s))
                << "scrolled from " << before << " to " << scroll_left();
            // Nothing prevented: the column's page got the key too, and keeps the keyboard.
            EXPECT_EQ(harness->eval("col-c1", "window.keys.join()"),
                      Json(c.scrolled > 0 ? "S-ArrowRight" : "S-ArrowLeft").dump());
            EXPECT_EQ(focus(), GTK_WIDGET(view("c1")));
            continue;
        }
        ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('" + c.dialog + "').open", 5s));
        // The dialog took the keyboard with it: Escape closes it.
        EXPECT_EQ(focus(), GTK_WIDGET(harness->desktop().shell_view()));
        close_dialog(c.dialog);
        for (const char* other : {"add-dialog", "compose-dialog"}) EXPECT_FALSE(dialog_open(other)) << other;
    }
}

TEST_F(WindowShortcuts, WorkWithTheKeyboardOnACheckBoxOfTheShell) {
    xdotool("key ctrl+shift+n");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('compose-dialog').open", 5s));
    click_shell("#compose-dialog input[type='checkbox']");
    ASSERT_EQ(harness->eval("shell", "document.activeElement.type"), "\"checkbox\"");
    int before = scroll_left();
    xdotool("key shift+Right");
    ASSERT_TRUE(pump_until([&] { return scroll_left() > before + 300; }, 5s));
    xdotool("key ctrl+n");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('add-dialog').open", 5s));
    close_dialog("add-dialog");
    close_dialog("compose-dialog");
}

}  // namespace
}  // namespace tessaline::testing
