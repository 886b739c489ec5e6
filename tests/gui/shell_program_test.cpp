#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/shell_program.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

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
    // The dialog opens only after the core has answered that the columns are hidden; a Return
    // sent before that goes to the page. Its backdrop dims the top bar once it is open.
    xdotool("mousemove 1398 22 click 1");
    ASSERT_TRUE(wait_until([&] { Screen s; return s.ok() && near(s.at(4, 4), top_bar_under_dialog, 3); }, 30s))
        << "the add dialog never opened; log:\n" << program_log();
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
    // A column added while the first start compiles its filter loads once that is ready.
    ASSERT_TRUE(wait_until([&] { return program_log().find("adblock: ready") != std::string::npos; }, 170s))
        << "log:\n" << program_log();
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

// A save that fails while the program starts (the restored board's, here) is shown in the
// window, though the page was not listening yet when it failed; the old file stays whole.
TEST_F(ShellProgram, ASaveThatFailsAtStartUpIsShown) {
    const std::string text = R"({"version":4,"columnWidth":420,"adblock":false,"columns":[]})";
    fs::create_directories(app_dir() / "corkboard.json.tmp" / "in the way");
    write_file(board_file(), text);
    start();
    const Rgb banner{0x4a, 0x14, 0x14};  // the error banner under the top bar
    bool shown = wait_until([&] { Screen s; return s.ok() && near(s.at(1300, 64), banner, 6); }, 30s);
    Screen().save(m_artifacts / "shell_program_save_failed.png");
    ASSERT_TRUE(shown) << "log:\n" << program_log();
    EXPECT_NE(program_log().find("restoring columns failed: failed to write "), std::string::npos) << program_log();
    EXPECT_EQ(read_file(board_file()), text);
}

// A message of the page is the page's own dialog, dark like the rest, over the dialog it came
// from; the keyboard answers it, and the focus goes back where it was.
TEST_F(ShellProgram, AnAlertIsAnInPageDialogAnsweredByTheKeyboard) {
    // No columns, and no filter lists to compile beside the test.
    fs::create_directories(app_dir());
    write_file(board_file(), R"({"version": 4, "columnWidth": 420, "adblock": false, "columns": []})");
    start();
    ASSERT_TRUE(wait_until([&] { return Screen().bright(420, 380, 1020, 560) > 50; }, 20s)) << program_log();

    // The posts dialog (the top bar's Posts button): its face left of where a message stands.
    // Both stand at the same top, so the point is between the posts title and its tools.
    constexpr int posts_face_x = 400, message_y = 98;
    auto posts_face = [&] { return Screen().at(posts_face_x, message_y); };
    xdotool("mousemove 1165 22 click 1");
    xdotool("mousemove 1400 880");
    ASSERT_TRUE(wait_until([&] { return near(posts_face(), column_bg, 3); }, 10s)) << program_log();

    // It opens with its close button focused; the next stop is "Check targets", and with no
    // column to check the page says so.
    xdotool("key Tab space");
    // A second backdrop dims the posts dialog around the message; the message is dark, its text bright.
    auto message_shown = [&] {
        Screen s;
        return near(s.at(posts_face_x, message_y), top_bar_under_dialog, 3) &&
               s.count(column_bg, 540, message_y - 30, 900, message_y + 30) > 5000 &&
               s.bright(540, message_y - 40, 900, message_y + 40) > 50;
    };
    ASSERT_TRUE(wait_until(message_shown, 10s)) << program_log();
    Screen shown;
    shown.save(m_artifacts / "message_alert.png");
    // The engine's own box would be light: nothing of the kind is drawn.
    EXPECT_LT(shown.count(Rgb{0xff, 0xff, 0xff}, 520, 300, 920, 600, 16), 2000);

    // Enter answers it, and the posts dialog stands as it was.
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { return near(posts_face(), column_bg, 3); }, 10s));
    // The focus is back on "Check targets": Space asks again; Escape answers the message only.
    xdotool("key space");
    ASSERT_TRUE(wait_until(message_shown, 10s)) << "the focus did not come back";
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return near(posts_face(), column_bg, 3); }, 10s));
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return near(posts_face(), page_bg, 3); }, 10s));
}

}  // namespace
}  // namespace tessaline::testing
