#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/column_program.hpp"
#include "gui/user_session.hpp"
#include "lib/files.hpp"

// A column's page raises its dialogs (alert, confirm, prompt, the box that asks before leaving a
// page with unsaved text) inside the column, in the real program, driven with the real pointer
// and keyboard: their buttons take clicks after the keyboard went elsewhere, a dialog raised by a
// timer takes no keys from where the user types, and a page that raises dialogs without end stays
// reloadable and removable. On a bare display and under a window manager that focuses new windows.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A network page with a dark field. Its timer asks the site for cue N of its document at
// /cue/MARK/N and raises the dialog the cue names; it reports the answer as
// "NAME-ANSWER" and what the field holds as "typed-TEXT" (a new line as "~"). With text in the
// field, leaving the page asks first.
constexpr const char* dialogs_script = R"(<script>
const field = document.getElementById('field');
field.addEventListener('input', () => report('typed-' + field.value.replace(/\n/g, '~')));
addEventListener('beforeunload', (e) => { if (field.value) { e.preventDefault(); e.returnValue = ''; } });
const raise = {
  alert: () => { alert('A word from the page'); return 'closed'; },
  confirm: () => String(confirm('Go on?')),
  prompt: () => String(prompt('Your name?', '')),
  endless: () => { for (let i = 1; ; ++i) { alert('Word ' + i); report('endless-' + i); } },
};
let cue = 1, asking = false;
setInterval(() => {
  if (asking) return;
  asking = true;
  fetch(`/cue/${mark}/${cue}`).then((r) => (r.ok ? r.text() : '')).then((what) => {
    if (!raise[what]) return;
    ++cue;
    report(what + '-' + raise[what]());
  }).finally(() => { asking = false; });
}, 100);
</script>)";

// Where the field stands on the page, and a point of the page away from it and from a dialog.
constexpr int field_x = 60, field_y = 70, empty_x = 20, empty_y = 400;

// The engine's dialog box as it stands on the screen.
struct DialogBox {
    int left, top, right, bottom;
    int middle_x() const { return (left + right) / 2; }
    // Its buttons share its foot: one across it (an alert's), or two, the first on the left.
    std::string button(int index, int count) const {
        const int width = (right - left) / count;
        return std::to_string(left + width * index + width / 2) + " " + std::to_string(bottom - 20);
    }
};

// The page is blue and its field dark: the only light grey in a column is the engine's dialog.
bool dialog_grey(Rgb c) {
    return c.r > 0xd8 && c.g > 0xd8 && c.b > 0xd8 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 12;
}

class ColumnDialogsProgram : public ColumnProgram, public ::testing::WithParamInterface<Desktop> {
protected:
    void SetUp() override {
        ColumnProgram::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_desktop(GetParam(), window_manager));
        for (const char* column : {"c1", "c2"})
            m_site->page(std::string("/dialogs/") + column,
                         std::string("<!doctype html><body style='margin:0;height:100vh;background:#1e4f8c'>"
                                     "<textarea id='field' style='display:block;margin:40px 20px;width:360px;"
                                     "height:60px;background:#222;color:#eee;border:0'></textarea>") +
                             reporter + dialogs_script + "</body>");
    }

    void TearDown() override {
        ColumnProgram::TearDown();
        window_manager.reset();
    }

    void start_two_columns() {
        ASSERT_NO_FATAL_FAILURE(start_on({"/dialogs/c1", "/dialogs/c2"}));
        ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
        ASSERT_NO_FATAL_FAILURE(wait_in_sight("c2"));
    }

    // The document the column shows now, by its mark.
    std::string document(const std::string& column) {
        std::vector<std::string> shown = reports(column, "shown");
        return shown.empty() ? "" : shown.back();
    }

    // Cues the column's current document to raise `what` as its next dialog.
    void cue(const std::string& column, const std::string& what) {
        const std::string mark = document(column);
        int next = ++cues[mark];
        m_site->page("/cue/" + mark + "/" + std::to_string(next), what);
    }

    // The dialog box in column `index`, once it is on the screen; a picture of it is kept.
    std::optional<DialogBox> dialog_in(int index, const std::string& picture) {
        const int x0 = column_left + 1 + index * (column_width + 8), x1 = x0 + column_width - 2;
        std::optional<DialogBox> box;
        wait_until(
            [&] {
                Screen s;
                if (!s.ok()) return false;
                DialogBox found{x1, 2000, x0, 0};
                int count = 0;
                for (int y = viewport_top; y < viewport_top + 700; ++y)
                    for (int x = x0; x < x1; ++x) {
                        if (!dialog_grey(s.at(x, y))) continue;
                        ++count;
                        found = {std::min(found.left, x), std::min(found.top, y), std::max(found.right, x),
                                 std::max(found.bottom, y)};
                    }
                if (count < 5000) return false;
                s.save(m_artifacts / picture);
                box = found;
                return true;
            },
            20s);
        return box;
    }

    // Whether column `index` shows no dialog now.
    bool no_dialog_in(int index) {
        const int x0 = column_left + 1 + index * (column_width + 8), x1 = x0 + column_width - 2;
        Screen s;
        int count = 0;
        for (int y = viewport_top; y < viewport_top + 700; y += 2)
            for (int x = x0; x < x1; x += 2) count += dialog_grey(s.at(x, y));
        return count < 200;
    }

    std::unique_ptr<WindowManager> window_manager;
    std::map<std::string, int> cues;
};

// Each dialog raised by the page's timer while the keyboard is in the other column, answered by a
// click on its buttons: the page hears the answer the button stands for.
TEST_P(ColumnDialogsProgram, ADialogsButtonsTakeClicksAfterTheKeyboardWentElsewhere) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    struct Case {
        std::string what;
        std::string cue;
        int buttons;
        int clicked;
        std::string typed;  // into a prompt's field, after a click on it
        std::string answer;
    } cases[] = {
        {"an alert's button", "alert", 1, 0, "", "alert-closed"},
        {"a confirmation's OK", "confirm", 2, 1, "", "confirm-true"},
        {"a confirmation's Cancel", "confirm", 2, 0, "", "confirm-false"},
        {"a prompt's field and OK", "prompt", 2, 1, "Ada", "prompt-Ada"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The keyboard goes to the other column's field.
        xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
        cue("c1", c.cue);
        std::optional<DialogBox> box = dialog_in(0, "column_dialog_" + c.cue + ".png");
        ASSERT_TRUE(box) << "no dialog in the column; log:\n" << program_log();
        if (!c.typed.empty()) {
            // The field stands over the buttons, in the middle.
            xdotool("mousemove " + std::to_string(box->middle_x()) + " " + std::to_string(box->bottom - 80) +
                    " click 1");
            xdotool("type --delay 50 " + c.typed);
        }
        xdotool("mousemove " + box->button(c.clicked, c.buttons) + " click 1");
        EXPECT_TRUE(reported("c1", c.answer)) << "the page heard no " << c.answer << "; log:\n" << program_log();
        ASSERT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "the dialog stayed";
    }
}

// A dialog raised while the keyboard is in its own column takes it there, as in a window of its own:
// Return answers OK, Escape cancels, and a prompt's field takes the keys typed.
TEST_P(ColumnDialogsProgram, ADialogInTheColumnTheUserIsInTakesTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    struct Case {
        std::string cue;
        std::string keys;  // xdotool's words
        std::string answer;
    } cases[] = {
        {"alert", "key Return", "alert-closed"},
        {"confirm", "key Return", "confirm-true"},
        {"confirm", "key Escape", "confirm-false"},
        {"prompt", "type --delay 50 Bo", "prompt-Bo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + " by " + c.keys);
        xdotool("mousemove " + page_point(0, field_x, field_y) + " click 1");
        cue("c1", c.cue);
        ASSERT_TRUE(dialog_in(0, "column_dialog_" + c.cue + ".png")) << "no dialog in the column";
        xdotool(c.keys);
        if (c.cue == "prompt") xdotool("key Return");
        EXPECT_TRUE(reported("c1", c.answer)) << "the page heard no " << c.answer << "; log:\n" << program_log();
        ASSERT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "the dialog stayed";
    }
}

// The user types in one column while the other column's page raises an alert from its timer:
// every key, Return too, reaches the field typed in, and the alert waits in its column until a
// click on it, or on its column beside it, gives it the keyboard.
TEST_P(ColumnDialogsProgram, AnAlertFromATimerTakesNoKeysFromAnotherColumn) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    struct Case {
        std::string what;
        std::function<std::string(const DialogBox&)> click;
    } cases[] = {
        {"a click on the dialog",
         [](const DialogBox& box) { return std::to_string(box.middle_x()) + " " + std::to_string(box.top + 20); }},
        {"a click on the column beside it", [](const DialogBox&) { return page_point(0, empty_x, empty_y); }},
    };
    xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
    std::string typed;
    int answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        typed += "ab";
        xdotool("type --delay 50 ab");
        ASSERT_TRUE(reported("c2", "typed-" + typed)) << program_log();
        cue("c1", "alert");
        std::optional<DialogBox> box = dialog_in(0, "column_dialog_waiting.png");
        ASSERT_TRUE(box) << "no dialog in the column; log:\n" << program_log();
        xdotool("type --delay 50 cd");
        xdotool("key Return");
        xdotool("type --delay 50 ef");
        typed += "cd~ef";
        EXPECT_TRUE(reported("c2", "typed-" + typed)) << "keys typed in the other column were lost";
        // Return on the other column's page, where no field takes it.
        xdotool("mousemove " + page_point(1, empty_x, empty_y) + " click 1 key Return");
        xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
        EXPECT_EQ(reports("c1", "alert-closed").size(), static_cast<size_t>(answered)) << "the alert was answered";
        EXPECT_FALSE(no_dialog_in(0)) << "the alert went";

        xdotool("mousemove " + c.click(*box) + " click 1");
        xdotool("key Return");
        EXPECT_TRUE(reported("c1", "alert-closed", ++answered)) << "the click gave the alert no keyboard";
        ASSERT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "the dialog stayed";
        // Back to the other column's field.
        xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
    }
}

// The column's reload of a page with unsaved text asks first, inside the column: "Stay on Page"
// keeps the page as it was, "Leave Page" loads it again.
TEST_P(ColumnDialogsProgram, TheLeaveBoxOfAColumnsReloadTakesClicks) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    const std::string first = document("c1");
    xdotool("mousemove " + page_point(0, field_x, field_y) + " click 1");
    xdotool("type --delay 50 draft");
    ASSERT_TRUE(reported("c1", "typed-draft")) << program_log();

    // Stay: the same document, still taking keys.
    xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
    xdotool("mousemove " + header_button(0, 1) + " click 1");
    std::optional<DialogBox> box = dialog_in(0, "column_leave_box.png");
    ASSERT_TRUE(box) << "the reload did not ask; log:\n" << program_log();
    xdotool("mousemove " + box->button(0, 2) + " click 1");
    ASSERT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "the box stayed";
    xdotool("mousemove " + page_point(0, field_x, field_y) + " click 1");
    xdotool("type --delay 50 s");
    ASSERT_TRUE(reported("c1", "typed-drafts")) << program_log();
    EXPECT_EQ(reports("c1", "typed-drafts"), std::vector<std::string>{first});
    EXPECT_EQ(reports("c1", "shown"), std::vector<std::string>{first});

    // Leave: the page loads again.
    xdotool("mousemove " + page_point(1, field_x, field_y) + " click 1");
    xdotool("mousemove " + header_button(0, 1) + " click 1");
    box = dialog_in(0, "column_leave_box.png");
    ASSERT_TRUE(box) << "the reload did not ask; log:\n" << program_log();
    xdotool("mousemove " + box->button(1, 2) + " click 1");
    EXPECT_TRUE(reported("c1", "shown", 2)) << "the page was not loaded again; log:\n" << program_log();
}

// The column's reload ends the dialog its page waits on, and loads the page again: the engine
// would drop the reload while the dialog is open. Also when the page raises an alert again each
// time one is answered; the program then ends the page's web process, and takes that for no crash.
TEST_P(ColumnDialogsProgram, AColumnsReloadEndsItsPagesDialogs) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    struct Case {
        std::string what;
        std::string cue;
        int answered;  // before the reload, each answer bringing the next
    } cases[] = {
        {"an alert", "alert", 0},
        {"alerts without end", "endless", 2},
    };
    size_t documents = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(wait_in_sight("c1"));
        cue("c1", c.cue);
        std::optional<DialogBox> box = dialog_in(0, "column_dialog_" + c.cue + ".png");
        ASSERT_TRUE(box) << "no dialog in the column; log:\n" << program_log();
        for (int i = 1; i <= c.answered; ++i) {
            xdotool("mousemove " + box->button(0, 1) + " click 1");
            ASSERT_TRUE(reported("c1", "endless-" + std::to_string(i))) << program_log();
            box = dialog_in(0, "column_dialog_" + c.cue + ".png");
            ASSERT_TRUE(box) << "no next dialog";
        }
        xdotool("mousemove " + header_button(0, 1) + " click 1");
        EXPECT_TRUE(reported("c1", "shown", ++documents)) << "the page was not loaded again; log:\n" << program_log();
        EXPECT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "a dialog stayed";
    }
    EXPECT_EQ(program_log().find("web process ended"), std::string::npos) << "the program took the end for a crash";
}

// A page that raises an alert again each time one is answered holds its column, and only it: the
// column's removal takes it away, and the other column takes keys.
TEST_P(ColumnDialogsProgram, APageRaisingAlertsWithoutEndIsRemovable) {
    ASSERT_NO_FATAL_FAILURE(start_two_columns());
    cue("c1", "endless");
    std::optional<DialogBox> box = dialog_in(0, "column_dialog_endless.png");
    ASSERT_TRUE(box) << "no dialog in the column; log:\n" << program_log();
    xdotool("mousemove " + box->button(0, 1) + " click 1");
    ASSERT_TRUE(reported("c1", "endless-1")) << program_log();
    ASSERT_TRUE(dialog_in(0, "column_dialog_endless.png")) << "no next dialog";

    // Asked in the shell's own dialog, whose second button removes; its backdrop dims the top bar.
    auto asked = [] {
        Screen s;
        return s.ok() && near(s.at(4, 4), top_bar_under_dialog, 3);
    };
    auto removed = [&] {
        auto b = board();
        return b && b->at("columns").size() == 1;
    };
    xdotool("mousemove " + header_button(0, 0) + " click 1");
    ASSERT_TRUE(wait_until(asked, 30s)) << "the removal did not ask; log:\n" << program_log();
    xdotool("key Tab Return");
    ASSERT_TRUE(wait_until(removed, 30s)) << read_file_if_exists(board_file()).value_or("") << "\nlog:\n"
                                          << program_log();
    EXPECT_EQ(board()->at("columns").at(0).at("id"), "c2");

    // The other column, now first on the board.
    ASSERT_TRUE(wait_until([&] { return no_dialog_in(0); }, 10s)) << "a dialog stayed";
    xdotool("mousemove " + page_point(0, field_x, field_y) + " click 1");
    xdotool("type --delay 50 ok");
    EXPECT_TRUE(reported("c2", "typed-ok")) << program_log();
}

INSTANTIATE_TEST_SUITE_P(Desktops, ColumnDialogsProgram, ::testing::Values(Desktop::bare, Desktop::window_manager),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return desktop_test_name(info.param); });

}  // namespace
}  // namespace tessaline::testing
