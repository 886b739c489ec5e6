#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gui_harness.hpp"
#include "gui/shell_program.hpp"

// Shift+Left and Shift+Right typed through the X server into a column of the real program: in
// the page's text field, its editable area or a selection they act in the page alone, and the
// board stays where it was; elsewhere on the page they scroll the board a column's step, as
// from anywhere in the window.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr int column_width = 420;
constexpr int step = column_width + 8;
constexpr Rgb keys_page_colour{0x2a, 0x7f, 0x62};
constexpr Rgb other_page_colour{0x3a, 0x4f, 0x9a};

// The first column's page: a text field, an editable area and a line of plain text, at fixed
// places, and blank page under them. After each arrow key it reports where the keyboard is and
// how long the selection there is, as /r/N/WHERE/LENGTH.
constexpr const char* keys_page = R"(<!doctype html><html><body style="margin:0;height:100vh;background:#2a7f62">
<style>
#field, #editable, #text { position: absolute; left: 20px; width: 300px; height: 32px; margin: 0;
  font: 18px sans-serif; line-height: 32px; background: #fff; color: #000; }
#field { top: 20px; }
#editable { top: 80px; }
#text { top: 140px; background: none; }
</style>
<input id="field" value="selection keys">
<div id="editable" contenteditable="true">an editable area</div>
<p id="text">plain words here</p>
<script>
let n = 0;
addEventListener('keyup', (e) => {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  const el = document.activeElement;
  const where = el && el.id ? el.id : 'page';
  const length = el && el.localName === 'input' ? el.selectionEnd - el.selectionStart : getSelection().toString().length;
  fetch('/r/' + ++n + '/' + where + '/' + length);
});
</script></body></html>)";

class SelectionKeysProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        m_site->page("/keys", keys_page);
        m_site->page("/other", plain_page(other_page_colour));
        // More columns than the window is wide, so that the board can scroll.
        ASSERT_NO_FATAL_FAILURE(start_on_x_columns({"/keys", "/other", "/other", "/other", "/other"}, column_width));
        ASSERT_TRUE(wait_until([&] { return second_column_edge(Screen()) == first_edge + step; }, 60s))
            << "the columns never showed; log:\n"
            << program_log();
        ASSERT_TRUE(wait_until([&] { return page_at_viewport_top(Screen(), first_edge + 360, keys_page_colour); }, 30s))
            << "the board never had its tab row; log:\n"
            << program_log();
    }

    static constexpr int first_edge = column_left + 1;
    static int page_y(int y) { return viewport_top + y; }

    // Where the second column's page begins on the screen, or -1 where it is not in sight.
    static int second_column_edge(const Screen& screen) {
        for (int x = 0; x < 1000; ++x)
            if (near(screen.at(x, page_y(400)), other_page_colour)) return x;
        return -1;
    }

    // Waits until the board rests with the second column's page at `edge`: two looks in a row,
    // with the loop's turns between them, see it there.
    bool board_rests_at(int edge) {
        return wait_until(
            [&] {
                if (second_column_edge(Screen()) != edge) return false;
                pump_for(300ms);
                return second_column_edge(Screen()) == edge;
            },
            20s);
    }

    // Whether the page reported the keyboard at `where` with a selection `length` long.
    bool page_reported(const std::string& where, int length) {
        std::string tail = "/" + where + "/" + std::to_string(length);
        for (const auto& r : m_site->requests())
            if (r.path.starts_with("/r/") && r.path.ends_with(tail)) return true;
        return false;
    }

    std::string reports() {
        std::string all;
        for (const auto& r : m_site->requests())
            if (r.path.starts_with("/r/")) all += " " + r.path.substr(3);
        return all;
    }

    void click_page(int x, int y, int times = 1) {
        xdotool("mousemove " + std::to_string(first_edge + x) + " " + std::to_string(page_y(y)) + " click --repeat " +
                std::to_string(times) + " --delay 80 1");
    }
};

TEST_F(SelectionKeysProgram, StayInTheFieldOrSelectionAndScrollTheBoardElsewhere) {
    struct Case {
        std::string what;
        int x, y, clicks;  // where the user clicks into the page, and how many times
        std::vector<std::string> keys;
        std::string where;  // where the page has the keyboard then
        int selected;       // how long its selection is after the keys
    } cases[] = {
        // A click past the field's text leaves the caret at its end.
        {"the text field", 290, 36, 1, {"shift+Left", "shift+Left", "shift+Left"}, "field", 3},
        {"the editable area", 290, 96, 1, {"shift+Left", "shift+Left"}, "editable", 2},
        // A double click selects the first word ("plain"); the key extends the selection.
        {"a selection of plain text", 40, 156, 2, {"shift+Right"}, "page", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        click_page(c.x, c.y, c.clicks);
        for (const auto& key : c.keys) xdotool("key " + key);
        EXPECT_TRUE(wait_until([&] { return page_reported(c.where, c.selected); }, 20s))
            << "the page's selection did not grow to " << c.selected << "; it reported:" << reports();
        EXPECT_EQ(second_column_edge(Screen()), first_edge + step) << "the board moved";
        Screen().save(m_artifacts / ("selection-keys-" + c.where + ".png"));

        // On the page outside them the keys scroll the board, one step each: a scroll that a key
        // above had asked for would have the board two steps away.
        click_page(300, 400);
        xdotool("key shift+Right");
        EXPECT_TRUE(board_rests_at(first_edge)) << "the board is not one step on: " << second_column_edge(Screen());
        xdotool("key shift+Left");
        EXPECT_TRUE(board_rests_at(first_edge + step)) << "the board is not back: " << second_column_edge(Screen());
    }
}

}  // namespace
}  // namespace tessaline::testing
