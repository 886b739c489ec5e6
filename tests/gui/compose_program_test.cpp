#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

#include "platform/command_registry.hpp"
#include "commands/commands.hpp"
#include "gui/composer_files.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"
#include "lib/ids.hpp"

// The compose and posts dialogs of the real program, used with the pointer and the keyboard:
// a post with a 20 MB video goes through the file chooser, the real bridge and posts.json.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Where the top bar's buttons stand in the 1440-pixel window (its right-hand group is right
// aligned, so their places do not depend on the page's width).
constexpr const char* compose_button = "mousemove 1254 22 click 1";
constexpr const char* posts_button = "mousemove 1165 22 click 1";
constexpr const char* version_button = "mousemove 136 22 click 1";
// A point of the corkboard right of the column, dimmed by a dialog's backdrop.
constexpr int board_x = 1300, board_y = 600;
constexpr Rgb pending_chip{0x10, 0x28, 0x4a};
constexpr Rgb tab_bg{0x1b, 0x21, 0x27};
// The state words of a check's row: running, passed and failed.
constexpr Rgb checking_word{0xff, 0xc3, 0x5a};
constexpr Rgb reachable_word{0x6e, 0xe0, 0x8a};
constexpr Rgb problem_word{0xff, 0x9a, 0x9a};
// "Post now" is drawn here, enabled, once one attachment's tile stands above it: the tile comes
// only with the core's answer to the staging, which may be well after the file is whole on disk.
constexpr int post_now_x = 968, post_now_y_with_tile = 591;
// A point of the compose dialog's face, left of where a message over it stands.
constexpr int compose_face_x = 392, compose_face_y = 450;
constexpr Rgb post_now_bg{0x4f, 0x8c, 0xff};
constexpr Rgb danger{0xff, 0x5c, 0x5c};

constexpr uint64_t clip_size = 20 * 1024 * 1024;
// How long after the test writes it a queued post falls due: past the program's start and the
// opening of its edit, which take 3 to 4 s on an idle machine and far longer on a loaded one.
constexpr int64_t edit_due_after_ms = 30'000;

class ComposeProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        // X's fixture composer, where posts and checks go (plain http: the program is given no
        // certificate to trust).
        m_composer = std::make_unique<LoopbackSite>(LoopbackSite::Scheme::http);
        m_composer->serve_files([](const std::string& path) { return composer_file(Platform::x, path); });
        // One X column, without ad blocking so that nothing waits for the filter lists.
        fs::create_directories(app_dir());
        Json board = parse_json(R"({"version": 4, "columnWidth": 420, "adblock": false, "columns": [
            {"id": "c1", "platform": "x", "title": "X", "profile": "c1", "userAgent": "desktop"}]})");
        board["columns"][0]["url"] = m_site->origin() + "/home";
        write_file(board_file(), board.dump());
        clip = m_dir / "clip.mp4";
        std::string bytes(clip_size, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
        write_file(clip, bytes);
    }

    void TearDown() override {
        stop();
        m_composer.reset();
        ShellProgram::TearDown();
    }

    void start() { ShellProgram::start(TESSALINE_TEST_BUILD_BINARY, {"--site", "x=" + m_composer->origin()}); }

    // The requests for `path` that the composer's site has had.
    size_t composer_requests_for(const std::string& path) { return m_composer->requests_for(path); }

    std::optional<Json> posts() { return read_json(app_dir() / "posts.json"); }
    size_t post_count() {
        auto p = posts();
        return p && p->is_array() ? p->size() : 0;
    }

    bool dimmed() { return near(Screen().at(board_x, board_y), Rgb{3, 4, 5}, 3); }

    void wait_for_page() {
        // The column's header is drawn once the page has started and rendered the board.
        ASSERT_TRUE(wait_until([&] { return near(Screen().at(column_left + 200, header_mid), column_bg); }, 30s))
            << program_log();
        std::this_thread::sleep_for(1s);
    }

    // Opens the posts dialog from the top bar, the pointer out of the way, and waits for its
    // first cards: a queued post comes first, drawn with its pending chip.
    void open_posts_on_a_queued_post() {
        xdotool(posts_button);
        xdotool("mousemove 1400 880");
        ASSERT_TRUE(wait_until([&] { return Screen().count(pending_chip, 380, 200, 1060, 800) > 100; }, 20s))
            << "the posts dialog did not show its cards; log:\n"
            << program_log();
        std::this_thread::sleep_for(500ms);
    }

    // Where a button of the dialog stands on the screen, if it does.
    using ButtonFinder = std::optional<std::pair<int, int>> (*)(const Screen&);
    // Opens the posts dialog as above, keeps a picture of it and finds a button there.
    void find_on_the_posts(ButtonFinder find, const std::string& picture, std::optional<std::pair<int, int>>& found) {
        ASSERT_NO_FATAL_FAILURE(open_posts_on_a_queued_post());
        Screen cards;
        cards.save(m_artifacts / picture);
        found = find(cards);
    }

    // Picks `file` in the engine's file chooser as a person would: the location bar, the path,
    // Enter; then the keyboard goes back to the main window.
    void choose_file(const fs::path& file) {
        std::string chooser;
        ASSERT_TRUE(wait_until(
            [&] {
                chooser = run_output("xdotool search --onlyvisible --name '^Select Files$' 2>/dev/null | head -n1");
                return !chooser.empty();
            },
            20s));
        while (!chooser.empty() && chooser.back() == '\n') chooser.pop_back();
        xdotool("windowfocus " + chooser);
        xdotool("key ctrl+l");
        xdotool("type --delay 20 '" + file.string() + "'");
        std::this_thread::sleep_for(500ms);
        xdotool("key Return");
        ASSERT_TRUE(wait_until([&] { return run_output("xdotool search --onlyvisible --name '^Select Files$'").empty(); },
                               10s));
        xdotool("windowfocus " + window_id(true));
    }

    // The staged copy of the clip in the media folder, once it is whole.
    std::optional<fs::path> staged_clip() {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(app_dir() / "media", ec))
            if (e.is_regular_file() && e.file_size() == clip_size) return e.path();
        return std::nullopt;
    }

    // Where the first tab's top edge is: the update banner pushes the navigation down.
    int tab_top() {
        Screen s;
        for (int y = 44; y < 300; ++y)
            if (near(s.at(60, y), tab_bg, 3)) return y;
        return -1;
    }

    // The presses of Post that reached the composer with `text`.
    int presses_of(const std::string& text) {
        int n = 0;
        for (const auto& r : m_composer->requests())
            if (r.path == "/_kit/posted" && r.method == "POST" && parse_json(r.body).value("text", "") == text) ++n;
        return n;
    }

    std::unique_ptr<LoopbackSite> m_composer;
    fs::path clip;
};

int64_t local_ms(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000;
}

TEST_F(ComposeProgram, AScheduledPostWithA20MbVideoReachesPostsJsonAndThePostsDialog) {
    start();
    wait_for_page();

    // Compose: the top bar's button, then the text, typed.
    xdotool(compose_button);
    ASSERT_TRUE(wait_until([&] { return dimmed(); }, 10s)) << "the compose dialog did not open";
    xdotool("type --delay 20 'Queued from the compose dialog'");
    // The next stop is "Add media"; it opens the file chooser.
    xdotool("key Tab space");
    choose_file(clip);
    ASSERT_TRUE(wait_until([&] { return staged_clip().has_value(); }, 60s)) << program_log();
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(post_now_x, post_now_y_with_tile), post_now_bg, 6); }, 30s))
        << "the attachment's tile never came; log:\n" << program_log();

    // Past the target and its pen to the schedule field: month, day, year, hour, minute, and
    // "a" for a.m. where the machine's clock has twelve hours (a minute field passes it over).
    xdotool("key Tab Tab Tab");
    xdotool("key 0 3 Right 0 7 Right 2 0 3 0 Right 0 9 Right 3 0 Right a");
    Screen().save(m_artifacts / "compose_dialog.png");
    // Past Cancel to Schedule.
    xdotool("key Tab Tab space");
    ASSERT_TRUE(wait_until([&] { return post_count() == 1; }, 20s)) << program_log();

    Json post = posts()->at(0);
    EXPECT_EQ(post.at("text"), "Queued from the compose dialog");
    EXPECT_EQ(post.at("status"), "pending");
    EXPECT_EQ(post.at("scheduledAt").get<int64_t>(), local_ms(2030, 3, 7, 9, 30));
    ASSERT_EQ(post.at("results").size(), 1u);
    EXPECT_EQ(post.at("results").at(0).at("target"),
              Json({{"platform", "x"}, {"profile", "c1"}, {"userAgent", "desktop"}}));
    ASSERT_EQ(post.at("media").size(), 1u);
    Json media = post.at("media").at(0);
    EXPECT_EQ(media.at("name"), "clip.mp4");
    EXPECT_EQ(media.at("mime"), "video/mp4");
    EXPECT_EQ(media.at("kind"), "video");
    EXPECT_EQ(media.at("size").get<uint64_t>(), clip_size);
    // The staged file is the clip, byte for byte, and the post owns it.
    auto staged = staged_clip();
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(staged->filename(), media.at("file").get<std::string>());
    EXPECT_TRUE(read_file(*staged) == read_file(clip));

    // The posts dialog shows it, with its pending chip.
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s));
    xdotool(posts_button);
    xdotool("mousemove 1400 880");
    ASSERT_TRUE(wait_until([&] { return Screen().count(pending_chip, 380, 200, 1060, 800) > 100; }, 10s))
        << "no pending post in the posts dialog";
    Screen().save(m_artifacts / "posts_dialog.png");
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s));

}

TEST_F(ComposeProgram, EnterPostsOnlyFromTheScheduleFieldAndKeepsTheTimeTypedThere) {
    start();
    wait_for_page();
    // On the target's check box Enter does nothing.
    xdotool(compose_button);
    ASSERT_TRUE(wait_until([&] { return dimmed(); }, 10s));
    // Before the user acts the dialog is calm: nothing in red, only Post now disabled.
    std::this_thread::sleep_for(500ms);
    Screen calm;
    calm.save(m_artifacts / "compose_dialog_calm.png");
    EXPECT_LT(calm.count(danger, 380, 100, 1060, 800, 40), 20);
    xdotool("type --delay 20 'Not by accident'");
    // Past "Add media" to the check box.
    xdotool("key Tab Tab");
    xdotool("key Return");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(post_count(), 0u) << "Enter on a check box posted";
    EXPECT_TRUE(dimmed()) << "the dialog closed";

    // In the schedule field (past the pen), a time half typed is no time: the page says so in
    // a message of its own over the dialog, and nothing is posted.
    xdotool("key Tab Tab");
    xdotool("key 0 6");
    xdotool("key Return");
    // The message's second backdrop dims the compose dialog's face too.
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(compose_face_x, compose_face_y), top_bar_under_dialog, 3); }, 10s))
        << "no message for the half-typed time";
    Screen().save(m_artifacts / "compose_time_half_typed.png");
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(compose_face_x, compose_face_y), column_bg, 3); }, 10s));
    EXPECT_EQ(post_count(), 0u) << "a half-typed time posted";
    // The focus is back in the field (where Tab goes on to its next part); Escape closes the
    // dialog, and the draft keeps the text and the target.
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(board_x, board_y), page_bg, 3); }, 10s));

    // With a whole time typed, Enter there schedules the post at that time.
    xdotool(compose_button);
    ASSERT_TRUE(wait_until([&] { return dimmed(); }, 10s));
    xdotool("key Tab Tab Tab Tab");
    xdotool("key 0 6 Right 1 5 Right 2 0 3 0 Right 1 0 Right 0 0 Right a");
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { return post_count() == 1; }, 20s)) << "Enter in the schedule field did not schedule";
    Json later = posts()->at(0);
    EXPECT_EQ(later.at("text"), "Not by accident");
    EXPECT_EQ(later.at("status"), "pending");
    EXPECT_EQ(later.at("scheduledAt").get<int64_t>(), local_ms(2030, 6, 15, 10, 0));
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s));

    // With the field empty, Enter there posts now.
    xdotool(compose_button);
    ASSERT_TRUE(wait_until([&] { return dimmed(); }, 10s));
    xdotool("type --delay 20 'Right now'");
    xdotool("key Tab Tab Tab Tab");
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { return post_count() == 2; }, 20s)) << "Enter in the empty schedule field did not post";
    Json now = posts()->at(1);
    EXPECT_EQ(now.at("text"), "Right now");
    EXPECT_EQ(now.at("scheduledAt"), now.at("createdAt"));
    EXPECT_TRUE(now.at("media").empty());
}

// One stored post to the X column, as posts.json holds it.
Json stored_post(int number, const std::string& status, int64_t at) {
    std::string state = status == "done" ? "posted" : status == "failed" ? "failed" : "pending";
    Json result = {{"target", {{"platform", "x"}, {"profile", "c1"}, {"userAgent", "desktop"}}},
                   {"state", state},
                   {"message", state == "failed" ? "composer not found" : ""},
                   {"finishedAt", state == "pending" ? Json(nullptr) : Json(at)},
                   {"uncertain", false}};
    return {{"id", "p" + std::to_string(number)},
            {"text", "Post number " + std::to_string(number)},
            {"scheduledAt", at},
            {"createdAt", at},
            {"status", status},
            {"results", Json::array({result})},
            {"media", Json::array()},
            {"mediaPruned", false}};
}

// Every state a stored post can rest in, many times over.
std::string posts_in_every_state(int count) {
    Json posts = Json::array();
    const char* statuses[] = {"done", "failed", "cancelled", "pending", "done"};
    for (int i = 0; i < count; ++i) {
        std::string status = statuses[i % 5];
        int64_t at = status == "pending" ? local_ms(2031, 1, 1, 9, 0) - i * 60'000 : local_ms(2026, 1, 1, 9, 0) - i * 60'000;
        posts.push_back(stored_post(i, status, at));
    }
    return posts.dump();
}

TEST_F(ComposeProgram, ThePostsDialogOverThousandsOfPostsInEveryState) {
    write_file(app_dir() / "posts.json", posts_in_every_state(5000));
    start();
    wait_for_page();
    ASSERT_NO_FATAL_FAILURE(open_posts_on_a_queued_post());
    Screen().save(m_artifacts / "posts_dialog_many.png");
    // Scrolled by the wheel, the cards that come into view are drawn.
    xdotool("mousemove 720 500");
    xdotool("click --repeat 40 --delay 20 5");
    std::this_thread::sleep_for(1s);
    Screen scrolled;
    scrolled.save(m_artifacts / "posts_dialog_many_scrolled.png");
    EXPECT_GT(scrolled.bright(400, 250, 1040, 750), 500) << "no cards where the list was scrolled to";
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s));
}

// The centre of the first card's ✕, the topmost glyph in the danger colour at the posts dialog's
// right; its other buttons stand left of it, 26 pixels apart.
std::optional<std::pair<int, int>> first_card_delete(const Screen& s) {
    int top = -1, left = 1 << 20, right = -1, bottom = -1;
    for (int y = 60; y < 860; ++y) {
        if (top >= 0 && y > top + 20) break;
        for (int x = 900; x < 1060; ++x) {
            if (!near(s.at(x, y), danger, 40)) continue;
            if (top < 0) top = y;
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = y;
        }
    }
    if (top < 0) return std::nullopt;
    return std::make_pair((left + right) / 2, (top + bottom) / 2);
}

// A double-click (120 ms between the clicks) on a card's button does what one click does: ⏹
// does not go on to press the ↻ that takes its place, nor ✕ the ✕ of the card that moves up.
TEST_F(ComposeProgram, ADoubleClickOnAPostCardsButtonDoesWhatOneClickDoes) {
    const auto now = static_cast<int64_t>(now_ms());
    const int64_t due = now + 30 * 60'000;
    Json stored = Json::array({stored_post(0, "pending", due)});
    for (int i = 1; i < 5; ++i) stored.push_back(stored_post(i, "cancelled", now - i * 3'600'000));
    write_file(app_dir() / "posts.json", stored.dump());
    start();
    wait_for_page();
    std::optional<std::pair<int, int>> remove;
    ASSERT_NO_FATAL_FAILURE(find_on_the_posts(first_card_delete, "posts_double_click_before.png", remove));
    ASSERT_TRUE(remove.has_value()) << "no ✕ on the first card";
    auto [x, y] = *remove;
    auto post_with_id = [&](const std::string& id) -> std::optional<Json> {
        auto list = posts();
        if (!list || !list->is_array()) return std::nullopt;
        for (const auto& p : *list)
            if (p.at("id") == id) return p;
        return std::nullopt;
    };

    // ⏹ (left of ✕ while pending): cancelled, and its ↻ left alone, so nothing is sent.
    xdotool("mousemove " + std::to_string(x - 26) + " " + std::to_string(y) + " click --repeat 2 --delay 120 1");
    ASSERT_TRUE(wait_until(
        [&] {
            auto p = post_with_id("p0");
            return p && (p->at("status") != "pending" || p->at("scheduledAt") != due);
        },
        10s))
        << program_log();
    std::this_thread::sleep_for(1500ms);
    Screen().save(m_artifacts / "posts_double_click_cancelled.png");
    auto cancelled = post_with_id("p0");
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->at("status"), "cancelled") << "the second click retried the post";
    EXPECT_EQ(cancelled->at("scheduledAt").get<int64_t>(), due);
    EXPECT_EQ(composer_requests_for("/intent/post"), 0u) << "the cancelled post went out";

    // ✕ on the cancelled card: that post goes, and the one that moves up under the pointer stays.
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 120 1");
    ASSERT_TRUE(wait_until([&] { return post_count() < 5; }, 10s)) << program_log();
    std::this_thread::sleep_for(1500ms);
    Screen().save(m_artifacts / "posts_double_click_deleted.png");
    EXPECT_EQ(post_count(), 4u) << "the second click deleted the next post";
    EXPECT_FALSE(post_with_id("p0").has_value());
    EXPECT_TRUE(post_with_id("p1").has_value());
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s));
}

// A column's page, on an https fixture site that the test build trusts, that tells the site of
// every press it gets.
constexpr const char* pressed_page =
    "<!doctype html><body style='margin:0;height:100vh' "
    "onmousedown=\"fetch('/pressed?' + performance.now())\"></body>";

// The centre of "open column" on the first card's target row: the text right of the row's state
// word, "queued" in the pending colour, which stands below the card's pending chip.
std::optional<std::pair<int, int>> first_open_column(const Screen& s) {
    constexpr Rgb queued_word{0x9c, 0xc7, 0xff};
    int word_bottom = -1;
    for (int y = 860; y > 60 && word_bottom < 0; --y)
        for (int x = 400; x < 1040 && word_bottom < 0; ++x)
            if (near(s.at(x, y), queued_word, 24)) word_bottom = y;
    if (word_bottom < 0) return std::nullopt;
    const int band_top = word_bottom - 14;
    int word_right = -1;
    for (int y = band_top; y <= word_bottom; ++y)
        for (int x = 400; x < 1040; ++x)
            if (near(s.at(x, y), queued_word, 24)) word_right = std::max(word_right, x);
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    for (int y = band_top; y <= word_bottom; ++y)
        for (int x = word_right + 12; x < 1060; ++x)
            if (s.bright(x, y, x + 1, y + 1) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    return std::make_pair((left + right) / 2, (top + bottom) / 2);
}

// "open column" closes the posts dialog, and the columns come back over the board at once: the
// second click of a double-click on it lands on the column under the pointer, which drops it.
TEST_F(ComposeProgram, ADoubleClickThatClosesThePostsDialogLeavesTheColumnUnderItAlone) {
    m_site->page("/home", pressed_page);
    m_site->page("/pressed", "");
    // Three X columns across the board: the dialog's buttons stand over the third.
    Json board = parse_json(R"({"version": 4, "columnWidth": 420, "adblock": false, "columns": []})");
    for (const char* id : {"c1", "c2", "c3"})
        board["columns"].push_back({{"id", id},
                                    {"platform", "x"},
                                    {"title", "X"},
                                    {"profile", id},
                                    {"userAgent", "desktop"},
                                    {"url", m_site->origin() + "/home"}});
    write_file(board_file(), board.dump());
    Json post = stored_post(0, "pending", static_cast<int64_t>(now_ms()) + 30 * 60'000);
    post["results"][0]["target"]["profile"] = "c3";
    write_file(app_dir() / "posts.json", Json::array({post}).dump());
    ShellProgram::start(TESSALINE_TEST_BUILD_BINARY, {"--site", "x=" + m_site->origin(), "--trust-certificate",
                                                      m_site->certificate_file().string()});
    wait_for_page();
    auto count = [&](const std::string& path) { return m_site->requests_for(path); };
    ASSERT_TRUE(wait_until([&] { return count("/home") >= 3; }, 30s)) << program_log();
    std::optional<std::pair<int, int>> open;
    ASSERT_NO_FATAL_FAILURE(find_on_the_posts(first_open_column, "posts_open_column_before.png", open));
    ASSERT_TRUE(open.has_value()) << "no \"open column\" on the first card";
    auto [x, y] = *open;

    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 120 1");
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s)) << "the dialog did not close";
    std::this_thread::sleep_for(1500ms);
    Screen().save(m_artifacts / "posts_open_column_after.png");
    EXPECT_EQ(count("/pressed"), 0) << "the second click reached the column's page";
    // A click of its own reaches the page, and only it.
    xdotool("click 1");
    EXPECT_TRUE(wait_until([&] { return count("/pressed") > 0; }, 10s)) << "the column's page took no click";
    EXPECT_EQ(count("/pressed"), 1);
}

TEST_F(ComposeProgram, TheVersionButtonChecksAndTheBannerOpensUnderTheTopBar) {
    start();
    wait_for_page();
    int before = tab_top();
    ASSERT_GT(before, 0);
    xdotool(version_button);
    xdotool("mousemove 1400 880");
    // A manual check shows its outcome in the banner, which pushes the navigation down.
    ASSERT_TRUE(wait_until([&] { return tab_top() > before + 20; }, 60s)) << program_log();
    std::this_thread::sleep_for(500ms);
    Screen().save(m_artifacts / "update_banner.png");
    EXPECT_FALSE(dimmed()) << "the banner is no dialog";
}

TEST_F(ComposeProgram, CheckTargetsShowsEachTargetsProgressAndPostsNothing) {
    // The composer comes three seconds after its page, so the check is seen under way.
    m_composer->page("/_kit/options.js", R"(window.__fixtureOptions = {"delay": 3000};)");
    start();
    wait_for_page();
    xdotool(posts_button);
    xdotool("mousemove 1400 880");
    ASSERT_TRUE(wait_until([&] { return dimmed(); }, 10s)) << "the posts dialog did not open";
    // The dialog opens with its close button focused; the next stop is "Check targets".
    xdotool("key Tab space");
    // The X column's row says "checking…" in amber while its composer is opened out of sight...
    ASSERT_TRUE(wait_until([&] { return Screen().count(checking_word, 380, 150, 1060, 900, 24) > 10; }, 20s))
        << program_log();
    Screen().save(m_artifacts / "posts_dialog_checking.png");
    // ...and ends as "✓ reachable", the composer having been found on the site.
    ASSERT_TRUE(wait_until([&] { return Screen().count(reachable_word, 380, 150, 1060, 900, 24) > 10; }, 60s))
        << program_log();
    Screen checked;
    checked.save(m_artifacts / "posts_dialog_checked.png");
    EXPECT_EQ(checked.count(checking_word, 380, 150, 1060, 900, 24), 0);
    EXPECT_EQ(checked.count(problem_word, 380, 150, 1060, 900, 24), 0);
    EXPECT_GT(composer_requests_for("/intent/post"), 0u) << "the check never opened the composer";
    EXPECT_EQ(composer_requests_for("/_kit/posted"), 0u) << "a check pressed Post";
    EXPECT_EQ(post_count(), 0u) << "a check posts nothing";
}

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A queued post falls due while its edit is open in the compose dialog: the scheduler sends the
// original, and "Post now" on the edit then says so instead of posting the text again. Declined,
// nothing more is posted; agreed, the edit goes out as a new post beside the original's record.
TEST_F(ComposeProgram, AnEditWhoseOriginalWentOutMeanwhileIsPostedOnlyOnceTheUserAgrees) {
    // Due soon after the start: long enough to open its edit first, even on a busy machine.
    const int64_t due = wall_ms() + edit_due_after_ms;
    Json target = {{"platform", "x"}, {"profile", "c1"}, {"userAgent", "desktop"}};
    Json result = {{"target", target}, {"state", "pending"}, {"message", ""}, {"finishedAt", nullptr}, {"uncertain", false}};
    Json original = {{"id", "orig"},          {"text", "Original text"}, {"scheduledAt", due},
                     {"createdAt", due},      {"status", "pending"},     {"results", Json::array({result})},
                     {"media", Json::array()}, {"mediaPruned", false}};
    write_file(app_dir() / "posts.json", Json::array({original}).dump());
    start();
    wait_for_page();

    // ✎ Edit on the queued post's card: past the close button, the two tools and the four
    // filters to the card's first button.
    xdotool(posts_button);
    xdotool("mousemove 1400 880");
    ASSERT_TRUE(wait_until([&] { return Screen().count(pending_chip, 380, 200, 1060, 800) > 100; }, 10s))
        << "no pending post in the posts dialog";
    xdotool("key Tab Tab Tab Tab Tab Tab Tab space");
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(compose_face_x, compose_face_y), column_bg, 3); }, 10s))
        << "the edit did not open";
    int64_t margin = due - wall_ms();
    ASSERT_GT(margin, 0) << "the post fell due before its edit was open; the program took too long to start";
    std::cout << "the edit was open " << margin << " ms before the post fell due" << std::endl;
    xdotool("type --delay 20 ', edited'");
    Screen().save(m_artifacts / "compose_edit_open.png");

    // The post falls due and goes out while the edit is open.
    auto status_of = [&](const std::string& id) -> std::string {
        if (auto p = posts())
            for (const auto& post : *p)
                if (post.value("id", "") == id) return post.value("status", "");
        return "";
    };
    ASSERT_TRUE(wait_until([&] { return status_of("orig") == "done"; }, 60s)) << program_log();
    EXPECT_EQ(presses_of("Original text"), 1);
    EXPECT_TRUE(near(Screen().at(compose_face_x, compose_face_y), column_bg, 3)) << "the edit was closed";

    // Post now: the page asks in a message over the dialog, and nothing is posted meanwhile.
    auto asked = [&] { return near(Screen().at(compose_face_x, compose_face_y), top_bar_under_dialog, 3); };
    xdotool("key ctrl+Return");
    ASSERT_TRUE(wait_until(asked, 10s)) << "no question about the original";
    Screen().save(m_artifacts / "compose_edit_original_gone.png");
    EXPECT_EQ(post_count(), 1u);
    // Declined (Escape is Cancel): the edit stays open, and nothing is posted.
    xdotool("key Escape");
    ASSERT_TRUE(wait_until([&] { return near(Screen().at(compose_face_x, compose_face_y), column_bg, 3); }, 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(post_count(), 1u);
    EXPECT_EQ(status_of("orig"), "done");

    // Agreed: the edit is a new post, and the original's record stays as it went out.
    xdotool("key ctrl+Return");
    ASSERT_TRUE(wait_until(asked, 10s)) << "no question about the original the second time";
    xdotool("key Return");
    ASSERT_TRUE(wait_until([&] { return post_count() == 2; }, 20s)) << program_log();
    ASSERT_TRUE(wait_until([&] { return !dimmed(); }, 10s)) << "the dialog did not close";
    Json stored = *posts();
    EXPECT_EQ(stored.at(0).at("id"), "orig");
    EXPECT_EQ(stored.at(0).at("text"), "Original text");
    EXPECT_EQ(stored.at(0).at("status"), "done");
    EXPECT_EQ(stored.at(1).at("text"), "Original text, edited");
    EXPECT_NE(stored.at(1).at("id"), "orig");
    ASSERT_TRUE(wait_until([&] { return presses_of("Original text, edited") == 1; }, 60s)) << program_log();
    EXPECT_EQ(presses_of("Original text"), 1);
}

}  // namespace
}  // namespace tessaline::testing
