#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "gui/shell_program.hpp"

// A column's page prints in the real program: window.print() from a timer opens nothing and
// the page goes on at once; from the user's click the print dialog opens, attached to the
// program's window, once for the click, and Escape closes it.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int column_width = 420;

// The page prints from a timer as soon as it has loaded, then from each click on its button,
// twice in a row. It reports what it did as requests for /r/WHAT, each after the print returned.
constexpr const char* print_page = R"(<!doctype html><html><body style="margin:0;height:100vh;background:#2a7f62">
<button id="print" style="position:absolute;left:20px;top:20px;width:200px;height:60px">print</button>
<script>
const report = (what) => fetch('/r/' + what);
let clicks = 0;
addEventListener('load', () => setTimeout(() => { print(); report('timer-printed'); }, 0));
document.getElementById('print').addEventListener('click', () => {
  const click = ++clicks;
  print();
  report('click-' + click + '-printed');
  print();
  report('click-' + click + '-printed-again');
});
</script></body></html>)";

class PrintProgram : public ShellProgram {
protected:
    bool reported(const std::string& what) {
        for (const auto& r : m_site->requests())
            if (r.path == "/r/" + what) return true;
        return false;
    }

    // The visible print dialog's X window, or "".
    std::string print_dialog() {
        std::string id = run_output("xdotool search --onlyvisible --name '^Print$' 2>/dev/null | head -n1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    // The window the dialog is attached to (its WM_TRANSIENT_FOR), or 0.
    unsigned long parent_of(const std::string& dialog) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return 0;
        Window parent = 0;
        if (!XGetTransientForHint(display, std::stoul(dialog), &parent)) parent = 0;
        XCloseDisplay(display);
        return parent;
    }

    bool logged(const std::string& part) {
        return wait_until([&] { return program_log().find(part) != std::string::npos; }, 30s);
    }

    void click_print() {
        xdotool("mousemove " + std::to_string(column_left + 1 + 120) + " " + std::to_string(viewport_top + 50) +
                " click 1");
    }
};

TEST_F(PrintProgram, APrintNeedsTheUsersClick) {
    m_site->page("/print", print_page);
    ASSERT_NO_FATAL_FAILURE(start_on_x_columns({"/print"}, column_width));

    // The timer's print returned at once, with nothing opened.
    ASSERT_TRUE(wait_until([&] { return reported("timer-printed"); }, 60s)) << "the page's print held it; log:\n"
                                                                            << program_log();
    EXPECT_TRUE(logged("col-c1: refused a print that no click or key asked for")) << program_log();
    EXPECT_EQ(print_dialog(), "");
    ASSERT_TRUE(wait_until(
        [&] {
            return page_at_viewport_top(Screen(), column_left + 1 + 300, {0x2a, 0x7f, 0x62});
        },
        30s))
        << "the column never showed its page in its place";

    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        const std::string prefix = "click-" + std::to_string(click);
        click_print();
        std::string dialog;
        ASSERT_TRUE(wait_until([&] { return !(dialog = print_dialog()).empty(); }, 30s)) << "no print dialog; log:\n"
                                                                                         << program_log();
        EXPECT_EQ(parent_of(dialog), std::stoul(window_id(true))) << "the dialog is not attached to the window";
        // The page waits on the dialog.
        EXPECT_FALSE(reported(prefix + "-printed"));
        Screen().save(m_artifacts / ("print-dialog-" + std::to_string(click) + ".png"));

        xdotool("key Escape");
        EXPECT_TRUE(wait_until([&] { return print_dialog().empty(); }, 20s)) << "Escape did not close the dialog";
        // The second print of the same click opened nothing: one print for one click.
        EXPECT_TRUE(wait_until([&] { return reported(prefix + "-printed-again"); }, 20s)) << program_log();
        EXPECT_TRUE(reported(prefix + "-printed"));
        EXPECT_EQ(print_dialog(), "");
    }
}

}  // namespace
}  // namespace tessaline::testing
