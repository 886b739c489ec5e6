/*
 * Drives the column commands through TestApp, whose window, browser and web views record every
 * call. Each test checks three places together: the board in memory, the corkboard.json file, and
 * the column views labelled col-<id>. The ColumnCommands fixture starts with the main window
 * present and has helpers to call a command that must answer JSON or an error, to set the board in
 * memory without saving, and to read the board back from memory or from disk. StartedBoard works
 * the other way: it writes a file, starts the app from it, waits for the pool to save it again,
 * and can start a second App on the same folder to see what survives a restart. Many tests inject
 * one failure, through fail_next, a full disk or a directory in the temp file's place, and then
 * check that the board, the file and the views still agree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "lib/files.hpp"
#include "rules/rules_bundle.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/file_size_limit.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/wait_until.hpp"

namespace tessaline {
// Boards and columns in failure messages, as the file has them.
inline void PrintTo(const Corkboard& board, std::ostream* out) { *out << to_compact(to_json(board)); }
inline void PrintTo(const ColumnConfig& column, std::ostream* out) { *out << to_compact(to_json(column)); }
}  // namespace tessaline

namespace tessaline::testing {
namespace {

class ColumnCommands : public ::testing::Test {
protected:
    // Most commands need the main window. Tests that check its absence clear the flag themselves.
    void SetUp() override { t.window.created = true; }

    // Calls a command that must succeed and answers its JSON.
    Json ok(const std::string& name, Json args = Json::object()) {
        CommandReply r = t.call(name, std::move(args));
        EXPECT_EQ(r.kind, CommandReply::Kind::json) << name << ": " << r.error;
        // On an error reply the failure is already recorded above. A null Json lets the test go on
        // and report its next mismatch too.
        return r.kind == CommandReply::Kind::json ? Json::parse(r.json_text) : Json();
    }
    std::string error(const std::string& name, Json args = Json::object()) {
        CommandReply r = t.call(name, std::move(args));
        EXPECT_EQ(r.kind, CommandReply::Kind::error) << name << " answered " << r.json_text;
        return r.error;
    }
    void put_columns(std::vector<ColumnConfig> columns) {
        // Writes only the board in memory, under its lock, without saving. corkboard.json appears
        // only once a command saves.
        auto lock = t->state<CorkboardState>().board.lock();
        lock->columns = std::move(columns);
    }
    std::vector<std::string> board_ids() {
        std::vector<std::string> out;
        // copy_corkboard gives the board in memory, not the file.
        for (auto& c : copy_corkboard(t.app()).columns) out.push_back(c.id);
        return out;
    }
    std::optional<Corkboard> file_board() {
        // Answers nullopt while no save has happened, which the tests use to show that nothing was
        // written.
        auto text = read_file_if_exists(t.dir() / "corkboard.json");
        if (!text) return std::nullopt;
        return read_corkboard(*text);
    }
    static ColumnConfig column(std::string id, Platform p = Platform::x, std::string url = "https://x.com/home") {
        // The id doubles as the profile, so each column's data folder is profiles/<id>. The title
        // is the platform's catalogue name.
        return ColumnConfig{id, p, url, std::string(platform_info(p).name), id, UserAgentMode::desktop};
    }

    TestApp t;
};

TEST_F(ColumnCommands, AddColumnMakesAColumnWithItsOwnViewAndProfile) {
    // The catalogue's default user agent for linkedin is mobile, so a request without userAgent
    // gets mobile.
    Json c = ok("add_column", {{"req", {{"platform", "linkedin"}}}});
    std::string id = c["id"];
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(c.dump(), Json({{"id", id},
                              {"platform", "linkedin"},
                              {"url", "https://www.linkedin.com/feed/"},
                              {"title", "LinkedIn"},
                              {"profile", id},
                              {"userAgent", "mobile"}})
                            .dump());
    // A column's view is labelled col- followed by the column id.
    auto view = t.web_views.view("col-" + id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->spec.url, "https://www.linkedin.com/feed/");
    EXPECT_EQ(view->spec.user_agent, user_agent_string(UserAgentMode::mobile));
    EXPECT_EQ(view->spec.data_dir, (t.dir() / "profiles" / id).string());
    EXPECT_TRUE(fs::is_directory(t.dir() / "profiles" / id));
    // A new view starts off-screen at x -10000, at 400 by 600, until the page sends its bounds.
    EXPECT_EQ(view->x, -10000);
    EXPECT_EQ(view->y, 0);
    EXPECT_EQ(view->width, 400);
    EXPECT_EQ(view->height, 600);
    EXPECT_TRUE(view->visible);
    ASSERT_EQ(view->spec.init_scripts.size(), 1u);
    // The view records the rules bundle version it was built with. Reload later compares that
    // version with the current one.
    EXPECT_EQ(column_rules_version(t.app(), "col-" + id), current_rules(t.app())->version);
    // The column is saved before the command answers.
    EXPECT_EQ(file_board()->columns.at(0).id, id);

    // A second column of the same network gets an id and a profile of its own, at the end.
    Json d = ok("add_column", {{"req", {{"platform", "x"}, {"userAgent", nullptr}, {"extra", 1}}}});
    EXPECT_EQ(d["userAgent"], "desktop");
    // The array form gives the fields by position, platform then userAgent. Here desktop overrides
    // linkedin's mobile default.
    Json e = ok("add_column", {{"req", Json::array({"linkedin", "desktop"})}});
    EXPECT_EQ(e["userAgent"], "desktop");
    EXPECT_NE(e["id"], c["id"]);
    // New columns go to the end, in the order they were added.
    EXPECT_EQ(board_ids(), (std::vector<std::string>{id, d["id"], e["id"]}));
}

TEST_F(ColumnCommands, AddColumnArgumentErrors) {
    struct Case {
        Json req;
        std::string reason;
    } cases[] = {
        {{{"userAgent", "mobile"}}, "missing field `platform`"},
        {{{"platform", "X"}},
         "unknown variant `X`, expected one of `x`, `threads`, `facebook`, `linkedin`, `instagram`, `tiktok`"},
        {{{"platform", "x"}, {"userAgent", "Mobile"}}, "unknown variant `Mobile`, expected `desktop` or `mobile`"},
        {Json::array({"x"}), "invalid length 1, expected struct NewColumn with 2 elements"},
        {Json::array({"x", "mobile", 1}), "invalid length 3, expected fewer elements in array"},
        {"x", "invalid type: string \"x\", expected struct NewColumn"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.req.dump());
        // Each reason is wrapped in the same prefix, which names the argument and the command.
        EXPECT_EQ(error("add_column", {{"req", c.req}}), "invalid args `req` for command `add_column`: " + c.reason);
    }
    EXPECT_EQ(error("add_column"), "invalid args `req` for command `add_column`: command add_column missing required key req");
    // A request that fails to parse creates no view and saves nothing.
    EXPECT_TRUE(t.web_views.labels().empty());
    EXPECT_FALSE(fs::exists(t.dir() / "corkboard.json"));
}

TEST_F(ColumnCommands, AddColumnFailuresLeaveTheBoard) {
    // Without the main window, nothing is created.
    t.window.created = false;
    EXPECT_EQ(error("add_column", {{"req", {{"platform", "x"}}}}), "main window not found");
    t.window.created = true;
    // fail_next makes the next web view call of the named kind fail, with the text after the colon
    // as its error.
    t.web_views.fail_next = "create:engine refused";
    EXPECT_EQ(error("add_column", {{"req", {{"platform", "x"}}}}), "engine refused");
    EXPECT_TRUE(board_ids().empty());
    EXPECT_FALSE(fs::exists(t.dir() / "corkboard.json"));

    // A column that cannot be saved is not added, and its view is closed again.
    fs::create_directories(t.dir() / "corkboard.json.tmp" / "x");
    std::string text = error("add_column", {{"req", {{"platform", "x"}}}});
    // The save's error names the temp path it could not write.
    EXPECT_NE(text.find("corkboard.json.tmp"), std::string::npos) << text;
    EXPECT_TRUE(board_ids().empty());
    EXPECT_TRUE(t.web_views.labels().empty());
}

TEST_F(ColumnCommands, AddColumnWhileHiddenHidesTheNewView) {
    ok("set_columns_visible", {{"visible", false}});
    Json c = ok("add_column", {{"req", {{"platform", "tiktok"}}}});
    EXPECT_FALSE(t.web_views.view("col-" + c["id"].get<std::string>())->visible);
    EXPECT_EQ(board_ids().size(), 1u);
}

TEST_F(ColumnCommands, RemoveColumn) {
    // The board holds the id a twice.
    put_columns({column("a"), column("b"), column("a")});
    build_column_webview(t.app(), column("a"));
    // Every entry with that id is removed, and the command answers null.
    EXPECT_EQ(ok("remove_column", {{"id", "a"}}), Json(nullptr));
    EXPECT_EQ(board_ids(), std::vector<std::string>{"b"});
    // The view is closed, while its profile folder stays.
    EXPECT_FALSE(t.web_views.view("col-a"));
    EXPECT_TRUE(fs::is_directory(t.dir() / "profiles" / "a"));  // the login stays

    // Removing an unknown id still saves. With the file gone, the file comes back holding the one
    // column.
    fs::remove(t.dir() / "corkboard.json");
    EXPECT_EQ(ok("remove_column", {{"id", "zz"}}), Json(nullptr));
    EXPECT_EQ(file_board()->columns.size(), 1u);  // rewritten unchanged

    // The view is closed once the board without the column is on disk.
    build_column_webview(t.app(), column("b"));
    // The close fails after the save. The command reports an error, yet the column is already gone
    // from the board and the file.
    t.web_views.fail_next = "close:cannot close";
    EXPECT_EQ(error("remove_column", {{"id", "b"}}), "cannot close");
    EXPECT_TRUE(board_ids().empty());
    EXPECT_TRUE(file_board()->columns.empty());
    EXPECT_EQ(error("remove_column"),
              "invalid args `id` for command `remove_column`: command remove_column missing required key id");
}

// Listed ids come first, in the order given. Unknown and repeated ids are skipped, and unlisted
// columns follow in their old order. For C, Z, C: C moves to the front, Z is skipped, the second C
// is ignored, and A and B follow.
TEST_F(ColumnCommands, ReorderColumns) {
    struct Case {
        std::vector<std::string> ids, expected;
    } cases[] = {
        {{"C", "A"}, {"C", "A", "B"}},
        {{"C", "Z", "C"}, {"C", "A", "B"}},
        {{}, {"A", "B", "C"}},
        {{"B", "A", "C", "D"}, {"B", "A", "C"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        // Each case starts again from A, B, C.
        put_columns({column("A"), column("B"), column("C")});
        EXPECT_EQ(ok("reorder_columns", {{"ids", c.ids}}), Json(nullptr));
        EXPECT_EQ(board_ids(), c.expected);
        std::vector<std::string> on_disk;
        Corkboard stored = file_board().value();
        for (auto& col : stored.columns) on_disk.push_back(col.id);
        EXPECT_EQ(on_disk, c.expected);
    }
    // ids must be an array, so a single string is refused.
    EXPECT_NE(error("reorder_columns", {{"ids", "A"}}).find("expected a sequence"), std::string::npos);
}

// Widths are clamped into 280..900, and 4294967295, the largest u32, becomes 900. Negative
// numbers, fractions and strings are refused before anything changes.
TEST_F(ColumnCommands, ColumnWidthIsClamped) {
    struct Case {
        Json width;
        std::string outcome;  // the stored width, or the error's reason
    } cases[] = {
        {100, "280"},
        {280, "280"},
        {420, "420"},
        {900, "900"},
        {901, "900"},
        {4294967295u, "900"},
        {-1, "invalid value: integer `-1`, expected u32"},
        {420.5, "invalid type: floating point `420.5`, expected u32"},
        {"500", "invalid type: string \"500\", expected u32"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.width.dump());
        // Resetting to 333 first gives each case a known width, so a refused width can be shown to
        // leave 333 in place.
        ok("set_column_width", {{"width", 333}});
        CommandReply r = t.call("set_column_width", {{"width", c.width}});
        if (r.kind == CommandReply::Kind::json) {
            EXPECT_EQ(std::to_string(copy_corkboard(t.app()).column_width), c.outcome);
            EXPECT_EQ(std::to_string(file_board()->column_width), c.outcome);
        } else {
            EXPECT_EQ(r.error, "invalid args `width` for command `set_column_width`: " + c.outcome);
            EXPECT_EQ(copy_corkboard(t.app()).column_width, 333u);
        }
    }
    // A failed save: the command fails, the board keeps the width, the file the old one.
    fs::create_directories(t.dir() / "corkboard.json.tmp" / "x");
    EXPECT_FALSE(error("set_column_width", {{"width", 500}}).empty());
    EXPECT_EQ(ok("get_corkboard")["columnWidth"], 500);
    EXPECT_EQ(file_board()->column_width, 333u);
}

TEST_F(ColumnCommands, PoisonedBoardLockFailsTheBoardCommands) {
    put_columns({column("a")});
    build_column_webview(t.app(), column("a"));
    // Once the board's lock is poisoned, every later attempt to lock it fails with the poisoned
    // error.
    t->state<CorkboardState>().board.poison();
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(error("get_corkboard"), poisoned);
    EXPECT_EQ(error("add_column", {{"req", {{"platform", "x"}}}}), poisoned);
    EXPECT_EQ(t.web_views.labels(), std::vector<std::string>{"col-a"});  // the new view is closed again
    // Even an unknown id fails, because the lock is taken before the id is looked up.
    EXPECT_EQ(error("remove_column", {{"id", "zz"}}), poisoned);
    EXPECT_EQ(error("reorder_columns", {{"ids", Json::array()}}), poisoned);
    EXPECT_EQ(error("set_column_width", {{"width", 300}}), poisoned);
    // column_action takes the board lock too, even for home, which only reads the column's start
    // address.
    EXPECT_EQ(error("column_action", {{"id", "a"}, {"action", {{"type", "home"}}}}), poisoned);
}

// The gap between shell_height / scale and the viewport height is added to each y. For 1800, 2 and
// 880: 900 - 880 = 20, so y 44 is placed at 64. A negative gap counts as 0. For 1761: 880.5 - 880
// = 0.5, which rounds to 1.
TEST_F(ColumnCommands, BoundsPlaceViewsBelowTheShellOffset) {
    struct Case {
        uint32_t shell_height;
        double scale, viewport;
        double y_placed;
    } cases[] = {
        {1800, 2, 880, 64},  // offset 20
        {1800, 2, 900, 44},  // offset 0
        {1800, 2, 950, 44},  // never negative
        {1761, 2, 880, 45},  // 0.5 rounds up
        {900, 1, 880, 64},
    };
    build_column_webview(t.app(), column("a"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.shell_height);
        t.web_views.shell_size = {1440, c.shell_height};
        t.web_views.scale = c.scale;
        // Bounds are objects with id, x, y, width, height and visible. The viewport is an object
        // with a height.
        ok("set_column_bounds", {{"bounds", {{{"id", "a"}, {"x", 10}, {"y", 44}, {"width", 420}, {"height", 800},
                                              {"visible", true}}}},
                                 {"viewport", {{"height", c.viewport}}}});
        auto v = t.web_views.view("col-a");
        EXPECT_EQ(v->x, 10);
        EXPECT_EQ(v->y, c.y_placed);
        EXPECT_EQ(v->width, 420);
        EXPECT_EQ(v->height, 800);
        EXPECT_TRUE(v->visible);
    }
    // Without a window the scale is 1; without a shell there is no offset.
    t.window.created = false;
    t.web_views.shell_size = {1440, 900};
    t.web_views.scale = 7;
    // The array forms, by position. The scale is 1, so 900 - 880 = 20 puts y 0 at 20. A width of 0
    // and a height of 0.5 both come out as 1.
    ok("set_column_bounds",
       {{"bounds", Json::array({Json::array({"a", 0, 0, 0, 0.5, true})})}, {"viewport", Json::array({880})}});
    EXPECT_EQ(t.web_views.view("col-a")->y, 20);
    EXPECT_EQ(t.web_views.view("col-a")->width, 1);
    EXPECT_EQ(t.web_views.view("col-a")->height, 1);
    // Without a shell there is no offset, even though a viewport height of 0 would otherwise add
    // 900.
    t.web_views.has_shell = false;
    ok("set_column_bounds", {{"bounds", Json::array({Json::array({"a", 0, 44, 5, 5, true})})},
                             {"viewport", {{"height", 0}}}});
    EXPECT_EQ(t.web_views.view("col-a")->y, 44);
}

TEST_F(ColumnCommands, BoundsSkipUnknownIdsAndStopAtTheFirstFailure) {
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("b"));
    Json viewport = {{"height", 900}};
    auto entry = [](const char* id, bool visible, int x = 1) {
        return Json{{"id", id}, {"x", x}, {"y", 2}, {"width", 3}, {"height", 4}, {"visible", visible}};
    };
    // zz has no view and is skipped without an error, and the entries after it are still applied.
    ok("set_column_bounds", {{"bounds", {entry("zz", true), entry("a", true), entry("b", false)}}, {"viewport", viewport}});
    EXPECT_TRUE(t.web_views.view("col-a")->visible);
    EXPECT_EQ(t.web_views.view("col-a")->x, 1);
    // Out of view, hidden, and at its box all the same: never shown later at an old size.
    auto b = t.web_views.view("col-b");
    EXPECT_FALSE(b->visible);
    EXPECT_EQ(b->x, 1);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(b->height, 4);

    // Each entry is moved before it is shown or hidden, and the first failure ends the command.
    t.web_views.fail_next = "show:no show";
    EXPECT_EQ(error("set_column_bounds", {{"bounds", {entry("b", true, 5), entry("a", false, 5)}}, {"viewport", viewport}}),
              "no show");
    EXPECT_EQ(t.web_views.view("col-b")->x, 5);  // moved, not shown
    EXPECT_TRUE(t.web_views.view("col-a")->visible);  // not reached
    EXPECT_EQ(t.web_views.view("col-a")->x, 1);

    // The scale failure comes before the entry is applied, so a stays shown.
    t.web_views.fail_next = "scale:no scale";
    EXPECT_EQ(error("set_column_bounds", {{"bounds", {entry("a", false)}}, {"viewport", viewport}}), "no scale");
    EXPECT_TRUE(t.web_views.view("col-a")->visible);

    struct Bad {
        Json bounds, viewport;
        std::string error;
    } bad[] = {
        {{{{"id", "a"}, {"x", 1}}}, viewport, "invalid args `bounds` for command `set_column_bounds`: missing field `y`"},
        {Json::array({Json::array({"a", 1, 2, 3, 4})}), viewport,
         "invalid args `bounds` for command `set_column_bounds`: invalid length 5, expected struct ColumnBounds with 6 "
         "elements"},
        {Json::array(), Json::array(),
         "invalid args `viewport` for command `set_column_bounds`: invalid length 0, expected struct ShellViewport with "
         "1 element"},
        {Json::array(), {{"height", "900"}},
         "invalid args `viewport` for command `set_column_bounds`: invalid type: string \"900\", expected f64"},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.error);
        EXPECT_EQ(error("set_column_bounds", {{"bounds", b.bounds}, {"viewport", b.viewport}}), b.error);
    }
}

// While columns_hidden is set, placements still move views but never show them.
TEST_F(ColumnCommands, HiddenFlagBeatsVisibleBoxes) {
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("b"));
    Json all_visible = {{"bounds", {{{"id", "a"}, {"x", 0}, {"y", 0}, {"width", 9}, {"height", 9}, {"visible", true}},
                                    {{"id", "b"}, {"x", 9}, {"y", 0}, {"width", 9}, {"height", 9}, {"visible", false}}}},
                        {"viewport", {{"height", 900}}}};
    ok("set_columns_visible", {{"visible", false}});
    EXPECT_TRUE(t->state<CorkboardState>().columns_hidden.load());
    EXPECT_FALSE(t.web_views.view("col-a")->visible);
    ok("set_column_bounds", all_visible);
    EXPECT_FALSE(t.web_views.view("col-a")->visible);
    EXPECT_FALSE(t.web_views.view("col-b")->visible);
    // Hidden at their boxes, where the dialog's close shows them.
    EXPECT_EQ(t.web_views.view("col-a")->width, 9);
    EXPECT_EQ(t.web_views.view("col-b")->x, 9);

    // A refused argument leaves the flag as it was.
    EXPECT_EQ(error("set_columns_visible", {{"visible", "true"}}),
              "invalid args `visible` for command `set_columns_visible`: invalid type: string \"true\", expected a "
              "boolean");
    EXPECT_TRUE(t->state<CorkboardState>().columns_hidden.load());

    // Showing again shows every column view, whatever visible flag its last box had.
    ok("set_columns_visible", {{"visible", true}});
    EXPECT_TRUE(t.web_views.view("col-a")->visible);
    EXPECT_TRUE(t.web_views.view("col-b")->visible);  // shown even though its box was out of view

    t.web_views.fail_next = "hide:no hide";
    EXPECT_EQ(error("set_columns_visible", {{"visible", false}}), "no hide");
    EXPECT_TRUE(t->state<CorkboardState>().columns_hidden.load());  // the flag is set first
}

// A dialog opens (every column hidden) while the page's last placement is still on its way:
// whatever the order the two reach the main thread in, no column is shown over the dialog.
TEST_F(ColumnCommands, AHideThatComesDuringAPlacementWins) {
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("b"));
    Json all_visible = {{"bounds", {{{"id", "a"}, {"x", 0}, {"y", 0}, {"width", 9}, {"height", 9}, {"visible", true}},
                                    {{"id", "b"}, {"x", 9}, {"y", 0}, {"width", 9}, {"height", 9}, {"visible", true}}}},
                        {"viewport", {{"height", 900}}}};
    // The views' calls now wait for the main thread, which runs them when this thread pumps.
    QueuedMainThread engine;
    // With the queue in place, each view call from either command waits until pump runs it on this
    // thread.
    t.web_views.set_main_thread(&engine);
    auto placed = std::async(std::launch::async, [&] { return t.call("set_column_bounds", all_visible); });
    // The placement has posted its first call before the hide is sent, so the hide arrives in the
    // middle of the placement.
    ASSERT_TRUE(wait_until([&] { return engine.posted.load() >= 1; }, std::chrono::seconds(10)));
    auto hidden = std::async(std::launch::async, [&] { return t.call("set_columns_visible", {{"visible", false}}); });
    ASSERT_TRUE(wait_until([&] { return engine.posted.load() >= 2; }, std::chrono::seconds(10)));
    auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Pumping runs the queued calls until both commands have answered. If they hang, the test
    // fails after ten seconds.
    ASSERT_TRUE(wait_until([&] {
        engine.pump();
        return ready(placed) && ready(hidden);
    }, std::chrono::seconds(10)));
    // Calls go straight to the views again before the results are read.
    t.web_views.set_main_thread(nullptr);
    EXPECT_EQ(placed.get().kind, CommandReply::Kind::json);
    EXPECT_EQ(hidden.get().kind, CommandReply::Kind::json);
    auto calls = t.web_views.calls();
    // No show reached either view, so the placement saw the hidden flag even though it started
    // first.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show col-a"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show col-b"), 0);
    EXPECT_FALSE(t.web_views.view("col-a")->visible);
    EXPECT_FALSE(t.web_views.view("col-b")->visible);
}

TEST_F(ColumnCommands, ActionsNeedAView) {
    // An unknown id fails with the same message for every action type.
    for (const char* type : {"reload", "home", "back", "devtools"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(error("column_action", {{"id", "nope"}, {"action", {{"type", type}}}}), "column `nope` has no webview");
    }
    EXPECT_EQ(error("column_action", {{"id", "nope"}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}}),
              "column `nope` has no webview");
    struct Bad {
        Json action;
        std::string reason;
    } bad[] = {
        {{{"type", "forward"}},
         "unknown variant `forward`, expected one of `reload`, `home`, `back`, `devtools`, `set_user_agent`"},
        {{{"type", "Reload"}},
         "unknown variant `Reload`, expected one of `reload`, `home`, `back`, `devtools`, `set_user_agent`"},
        {{{"type", "set_user_agent"}}, "missing field `kind`"},
        {{{"type", "set_user_agent"}, {"kind", "phone"}}, "unknown variant `phone`, expected `desktop` or `mobile`"},
        {{{"kind", "mobile"}}, "missing field `type`"},
        {"reload", "invalid type: string \"reload\", expected internally tagged enum ColumnAction"},
    };
    // With a view present, only the action's parse errors remain. type is matched
    // case-sensitively, and set_user_agent needs a kind.
    build_column_webview(t.app(), column("a"));
    for (auto& b : bad) {
        SCOPED_TRACE(b.action.dump());
        EXPECT_EQ(error("column_action", {{"id", "a"}, {"action", b.action}}),
                  "invalid args `action` for command `column_action`: " + b.reason);
    }
    // None of the refused actions reached the view.
    EXPECT_EQ(t.web_views.view("col-a")->reloads, 0);
}

TEST_F(ColumnCommands, ReloadBackHomeAndDevtools) {
    // blank has an empty start address. orphan gets a view but no board entry.
    put_columns({column("a"), column("blank", Platform::x, "")});
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("blank", Platform::x, ""));
    build_column_webview(t.app(), column("orphan"));

    ok("column_action", {{"id", "a"}, {"action", {{"type", "reload"}}}});
    EXPECT_EQ(t.web_views.view("col-a")->reloads, 1);
    // back runs history.back() in the page, and the extra kind key is ignored.
    ok("column_action", {{"id", "a"}, {"action", {{"type", "back"}, {"kind", "mobile"}}}});
    EXPECT_EQ(t.web_views.view("col-a")->scripts, std::vector<std::string>{"history.back()"});
    ok("column_action", {{"id", "a"}, {"action", {{"type", "devtools"}}}});
    EXPECT_TRUE(t.web_views.view("col-a")->devtools);

    // home loads the board's start address, not whatever the view shows now.
    t.web_views.load_url("col-a", "https://x.com/somewhere");
    ok("column_action", {{"id", "a"}, {"action", {{"type", "home"}}}});
    EXPECT_EQ(t.web_views.view("col-a")->url, "https://x.com/home");
    // An empty start address gives home nothing to load, so it fails.
    EXPECT_FALSE(error("column_action", {{"id", "blank"}, {"action", {{"type", "home"}}}}).empty());
    // home needs the board entry, which the orphan view lacks.
    EXPECT_EQ(error("column_action", {{"id", "orphan"}, {"action", {{"type", "home"}}}}), "unknown column");
    // An orphan view reloads in place: it needs no board entry for that.
    ok("column_action", {{"id", "orphan"}, {"action", {{"type", "reload"}}}});

    t.web_views.fail_next = "reload:engine said no";
    EXPECT_EQ(error("column_action", {{"id", "a"}, {"action", {{"type", "reload"}}}}), "engine said no");
    t.web_views.fail_next = "evaluate:no script";
    EXPECT_EQ(error("column_action", {{"id", "a"}, {"action", {{"type", "back"}}}}), "no script");
}

TEST_F(ColumnCommands, ReloadRebuildsAColumnBuiltWithAnOlderBundle) {
    put_columns({column("a")});
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("orphan"));
    t.web_views.load_url("col-a", "https://t.co/xyz");

    // A copy of the current rules with a higher version acts as a newer bundle.
    auto newer = std::make_shared<RulesSnapshot>(*current_rules(t.app()));
    newer->version += 1;
    set_active_rules(t.app(), newer);

    // The view was built with the older version, so reload closes it and builds a new view at the
    // page's current address.
    ok("column_action", {{"id", "a"}, {"action", {{"type", "reload"}}}});
    auto v = t.web_views.view("col-a");
    EXPECT_EQ(v->reloads, 0);  // a new view
    EXPECT_EQ(v->spec.url, "https://t.co/xyz");
    EXPECT_EQ(column_rules_version(t.app(), "col-a"), newer->version);
    ok("column_action", {{"id", "a"}, {"action", {{"type", "reload"}}}});
    EXPECT_EQ(t.web_views.view("col-a")->reloads, 1);  // now in place

    // The orphan was also built on the old rules, and a rebuild needs a board entry, so its reload
    // fails.
    EXPECT_EQ(error("column_action", {{"id", "orphan"}, {"action", {{"type", "reload"}}}}), "unknown column");
}

TEST_F(ColumnCommands, SetUserAgentStoresAndRebuilds) {
    put_columns({column("a")});
    build_column_webview(t.app(), column("a"));
    t.web_views.load_url("col-a", "https://x.com/elsewhere");
    // Changing the user agent rebuilds the view at the column's start address, not at the page it
    // was showing.
    ok("column_action", {{"id", "a"}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}});
    auto v = t.web_views.view("col-a");
    EXPECT_EQ(v->spec.user_agent, user_agent_string(UserAgentMode::mobile));
    EXPECT_EQ(v->spec.url, "https://x.com/home");
    EXPECT_EQ(file_board()->columns.at(0).user_agent, UserAgentMode::mobile);

    ok("set_columns_visible", {{"visible", false}});
    // Setting the same kind again still rebuilds the view.
    ok("column_action", {{"id", "a"}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}});
    EXPECT_FALSE(t.web_views.view("col-a")->visible);  // rebuilt again, and hidden

    build_column_webview(t.app(), column("orphan"));
    EXPECT_EQ(error("column_action", {{"id", "orphan"}, {"action", {{"type", "set_user_agent"}, {"kind", "desktop"}}}}),
              "unknown column");

    // A failed rebuild: the page keeps the earlier choice, and so do the board and the file.
    ColumnConfig bad = column("a", Platform::x, "http://x.com/");
    bad.user_agent = UserAgentMode::mobile;
    put_columns({bad});
    EXPECT_EQ(error("column_action", {{"id", "a"}, {"action", {{"type", "set_user_agent"}, {"kind", "desktop"}}}}),
              "column URLs must use https://");
    EXPECT_EQ(copy_corkboard(t.app()).columns.at(0).user_agent, UserAgentMode::mobile);
    EXPECT_EQ(file_board()->columns.at(0), bad);
}

TEST_F(ColumnCommands, Snapshots) {
    build_column_webview(t.app(), column("a"));
    // The snapshot answer comes back unchanged as a bytes reply.
    t.web_views.snapshot_answer = std::vector<uint8_t>{0xff, 0xd8, 0xff};
    CommandReply r = t.call("snapshot_column", {{"id", "a"}});
    ASSERT_EQ(r.kind, CommandReply::Kind::bytes) << r.error;
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xff, 0xd8, 0xff}));

    // An empty capture is still a bytes reply, not an error.
    t.web_views.snapshot_answer = std::vector<uint8_t>{};
    r = t.call("snapshot_column", {{"id", "a"}});
    ASSERT_EQ(r.kind, CommandReply::Kind::bytes);
    EXPECT_TRUE(r.bytes.empty());

    // A capture that answers with nothing is reported as a failure.
    t.web_views.snapshot_answer = std::nullopt;
    EXPECT_EQ(error("snapshot_column", {{"id", "a"}}), "snapshot failed");
    EXPECT_EQ(error("snapshot_column", {{"id", "zz"}}), "column `zz` has no webview");

    // The capture job ends without answering.
    t.web_views.snapshot_never_answers = true;
    EXPECT_EQ(error("snapshot_column", {{"id", "a"}}), "snapshot timed out");
}

// Each case builds one column on a fresh app. The address is trimmed, and an empty one takes the
// platform default. The host is lower-cased while the path keeps its case. Only https addresses on
// the platform's own hosts are built.
TEST_F(ColumnCommands, BuildChecksTheStartAddress) {
    struct Case {
        Platform platform;
        std::string url;
        std::string outcome;  // the address loaded, or the error
    } cases[] = {
        {Platform::x, "", "https://x.com/home"},
        {Platform::x, "   ", "https://x.com/home"},
        {Platform::x, "  https://twitter.com/home  ", "https://twitter.com/home"},
        {Platform::x, "https://X.com/Home", "https://x.com/Home"},
        {Platform::x, "http://x.com/home", "column URLs must use https://"},
        {Platform::x, "https://www.facebook.com/", "X columns must point at x.com or twitter.com"},
        {Platform::x, "https://t.co/abc", "X columns must point at x.com or twitter.com"},
        {Platform::facebook, "https://fb.com/groups", "https://fb.com/groups"},
        {Platform::facebook, "https://scontent.fbcdn.net/", "Facebook columns must point at facebook.com or fb.com"},
        {Platform::linkedin, "https:///feed", "URL has no host"},
        {Platform::x, "x.com/home", "invalid URL `x.com/home`: "},
        {Platform::x, "https://evil.example\\@x.com/", "invalid URL `https://evil.example\\@x.com/`: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        TestApp app;
        app.window.created = true;
        ColumnConfig col = column("a", c.platform, c.url);
        try {
            build_column_webview(app.app(), col);
            EXPECT_EQ(app.web_views.view("col-a")->spec.url, c.outcome);
        } catch (const Error& e) {
            // Only the start of the error is compared, so the parser's text after the URL is not
            // pinned.
            EXPECT_EQ(std::string(e.what()).substr(0, c.outcome.size()), c.outcome);
            // A refused address leaves no view behind.
            EXPECT_FALSE(app.web_views.view("col-a"));
        }
    }
}

TEST_F(ColumnCommands, RebuildReopensOnlyAllowedAddresses) {
    ColumnConfig col = column("a", Platform::threads, "https://www.threads.com/");
    struct Case {
        std::optional<std::string> reopen;
        std::string loaded;
    } cases[] = {
        {std::nullopt, "https://www.threads.com/"},
        {"https://www.instagram.com/accounts/login/", "https://www.instagram.com/accounts/login/"},
        {"https://www.tiktok.com/foryou", "https://www.threads.com/"},
        {"not an address", "https://www.threads.com/"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reopen.value_or("none"));
        // The reopen address replaces the start address only when it passes the column's host
        // check. Otherwise the start address is loaded. Here an instagram.com login page is
        // accepted for a threads column, but a tiktok.com page is not.
        recreate_column_webview(t.app(), col, c.reopen);
        EXPECT_EQ(t.web_views.view("col-a")->spec.url, c.loaded);
    }
    // The old view must close first, and if it cannot, the rebuild throws.
    t.web_views.fail_next = "close:stuck";
    EXPECT_THROW(recreate_column_webview(t.app(), col), Error);
    t.window.created = false;
    t.web_views.close("col-a");
    // Without the main window the rebuild throws as well.
    EXPECT_THROW(recreate_column_webview(t.app(), col), Error);
}

// Only default uses the shared data folder. Any other profile must be a single plain name, and it
// becomes a folder under profiles. The check is case-sensitive, so Default gets a folder of its
// own.
TEST_F(ColumnCommands, ProfilesBecomeFoldersOnlyWhenPlain) {
    struct Case {
        std::string profile;
        std::string outcome;  // data folder below the app's folder ("" for the shared one), or "refused"
    } cases[] = {
        {"default", ""},     {"abc", "profiles/abc"}, {"Default", "profiles/Default"}, {"", "refused"},
        {"../x", "refused"}, {"a/b", "refused"},      {"a\\b", "refused"},              {".hidden", "refused"},
        {"..", "refused"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.profile);
        platform::WebViewSpec spec;
        try {
            apply_profile(t.app(), spec, c.profile);
            EXPECT_EQ(spec.data_dir, c.outcome.empty() ? "" : (t.dir() / c.outcome).string());
            if (!c.outcome.empty()) {
                EXPECT_TRUE(fs::is_directory(t.dir() / c.outcome));
            }
        } catch (const Error& e) {
            // The refused names are the empty one, names holding either slash, and names starting
            // with a dot.
            EXPECT_EQ(c.outcome, "refused") << e.what();
        }
    }
    // A column whose profile cannot be a folder is not built.
    ColumnConfig col = column("a");
    col.profile = "../../etc";
    // A bad profile stops the build before any view is created.
    EXPECT_THROW(build_column_webview(t.app(), col), Error);
    EXPECT_FALSE(t.web_views.view("col-a"));
}

TEST_F(ColumnCommands, InitScriptAndPageLoadEvents) {
    ColumnConfig col = column("a", Platform::tiktok, "https://www.tiktok.com/foryou");
    build_column_webview(t.app(), col);
    auto v = t.web_views.view("col-a");
    const RulesSnapshot& rules = *current_rules(t.app());
    // The init script is one strict-mode function that runs at once. It defines a QZ_CONFIG
    // constant holding the platform's CSS and id, then runs the common script, then the platform's
    // own script.
    Json config = {{"css", rules_file(rules, "injections/tiktok.css")}, {"platform", "tiktok"}};
    std::string expected = "(() => {\n\"use strict\";\nconst QZ_CONFIG = " + config.dump() + ";\n" +
                           rules_file(rules, "injections/common.js") + "\n" + rules_file(rules, "injections/tiktok.js") +
                           "\n})();";
    EXPECT_EQ(v->spec.init_scripts.at(0), expected);

    t.web_views.page_load("col-a", platform::PageLoadState::started, "https://www.tiktok.com/foryou");
    // The finished URL contains quotes, which must be escaped in the event payload.
    t.web_views.page_load("col-a", platform::PageLoadState::finished, "https://www.tiktok.com/foryou?x=\"1\"");
    // The page's document coming in is the column's own business.
    t.web_views.page_load("col-a", platform::PageLoadState::committed, "https://www.tiktok.com/foryou");
    auto events = t.web_views.events_named("corkboard://page-load");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"id":"a","url":"https://www.tiktok.com/foryou","state":"started"})");
    EXPECT_EQ(events[1].payload, R"({"id":"a","url":"https://www.tiktok.com/foryou?x=\"1\"","state":"finished"})");

    // The view's navigation handler is the column policy.
    t->set_clock([] { return uint64_t{5000}; });
    // The handler answers true to let the view load an address and false to keep it out. This page
    // is let through.
    EXPECT_TRUE(t.web_views.navigate("col-a", {"https://www.google.com/recaptcha/api2/anchor", true, false, false}));
    // An outside address is kept out of the column and goes to t.browser instead.
    EXPECT_FALSE(t.web_views.navigate("col-a", {"https://news.example.org/", true, false, true, 1}));
    EXPECT_EQ(t.browser.opened, std::vector<std::string>{"https://news.example.org/"});
    // One click opens one address.
    EXPECT_FALSE(t.web_views.navigate("col-a", {"https://news.example.org/2", true, false, true, 1}));
    EXPECT_EQ(t.browser.opened, std::vector<std::string>{"https://news.example.org/"});
    // A click's forwarding page hands its forward on, and the column's own view goes back.
    t->set_clock([] { return uint64_t{7000}; });
    // A navigation on the column's own site is let through.
    EXPECT_TRUE(t.web_views.navigate("col-a", {"https://www.tiktok.com/link?u=3", true, false, true, 2}));
    t.web_views.page_load("col-a", platform::PageLoadState::committed, "https://www.tiktok.com/link?u=3");
    EXPECT_FALSE(t.web_views.navigate("col-a", {"https://news.example.org/3", true, false, false}));
    EXPECT_EQ(t.browser.opened, (std::vector<std::string>{"https://news.example.org/", "https://news.example.org/3"}));
    auto calls = t.web_views.calls();
    // Exactly one back call, so the view leaves the forwarding page.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "back col-a"), 1);
}

TEST_F(ColumnCommands, RestoreBuildsKeepsAndDropsColumns) {
    // bad has an address that X columns refuse, and new has an empty one, which takes the default.
    put_columns({column("kept"), column("bad", Platform::x, "https://example.org/"), column("new", Platform::tiktok, "")});
    build_column_webview(t.app(), column("kept"));
    t->state<CorkboardState>().columns_hidden = true;
    // With columns hidden, restore keeps the existing view, builds the missing ones hidden, and
    // drops the refused entry.
    restore_column_webviews(t.app());
    EXPECT_EQ(board_ids(), (std::vector<std::string>{"kept", "new"}));
    // Saved on the pool for blocking work, not on the main thread that restores.
    ASSERT_TRUE(wait_until([&] { return file_board().has_value(); }, std::chrono::seconds(30)));
    std::vector<std::string> on_disk;
    Corkboard stored = file_board().value();
    for (auto& c : stored.columns) on_disk.push_back(c.id);
    EXPECT_EQ(on_disk, (std::vector<std::string>{"kept", "new"}));
    EXPECT_TRUE(t.web_views.view("col-kept")->visible);  // untouched
    EXPECT_FALSE(t.web_views.view("col-new")->visible);
    auto calls = t.web_views.calls();
    // The existing view was not rebuilt: the only create is from the build above.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create col-kept"), 1);

    // Without the window nothing is built and nothing saved.
    fs::remove(t.dir() / "corkboard.json");
    t.window.created = false;
    restore_column_webviews(t.app());
    EXPECT_FALSE(fs::exists(t.dir() / "corkboard.json"));
}

TEST_F(ColumnCommands, RestoreDropsARefusedEntryItselfNotItsId) {
    // Two entries under one id, the first refused: the second keeps the id and the view.
    put_columns({column("a", Platform::x, "https://example.org/"), column("a"), column("b")});
    restore_column_webviews(t.app());
    // Restore removes the refused entry by its position, so the X home entry under the same id
    // stays and gets the view.
    EXPECT_EQ(copy_corkboard(t.app()).columns, (std::vector<ColumnConfig>{column("a"), column("b")}));
    EXPECT_EQ(t.web_views.view("col-a")->spec.url, "https://x.com/home");
}

TEST_F(ColumnCommands, StartUpRestoresAtOnceWhenAdblockIsOff) {
    // The file is written compact, so a newline in it later shows that the app has saved it again.
    std::ofstream(t.dir() / "corkboard.json")
        << R"({"version":4,"columnWidth":420,"adblock":false,"columns":[{"id":"a","platform":"x","url":"","title":"X"}]})";
    load_corkboard(t.app());
    EXPECT_TRUE(t.web_views.view("col-a"));
    // The file's adblock false reaches the state, and with it off the views are built at once.
    EXPECT_FALSE(t->state<AdblockState>().enabled.load());
    // Saved as it is, url untouched (by the pool: the file was plain JSON before).
    ASSERT_TRUE(wait_until([&] { return file_board() && read_file(t.dir() / "corkboard.json").find('\n') != std::string::npos; },
                           std::chrono::seconds(30)));
    // The empty url stays empty on disk. Only the view got the default.
    EXPECT_EQ(file_board()->columns.at(0).url, "");
}

// A board as a user's corkboard.json holds it, started as the program starts it: read, restored
// with ad blocking off (nothing compiles beside the test) and saved again.
class StartedBoard {
public:
    explicit StartedBoard(const std::string& columns) {
        t.window.created = true;
        write_file(t.dir() / "corkboard.json",
                   R"({"version":4,"columnWidth":420,"adblock":false,"columns":[)" + columns + "]}");
        load_corkboard(t.app());
        // The restore saves on the pool; the file is pretty once it has.
        EXPECT_TRUE(wait_until([&] { return read_file(t.dir() / "corkboard.json").find('\n') != std::string::npos; },
                               std::chrono::seconds(30)));
    }
    Corkboard on_disk() { return read_corkboard(read_file(t.dir() / "corkboard.json")); }
    // The column views of `views`, each with the column it shows: its start address and its
    // user agent are the column's own.
    static void expect_views_match(FakeWebViews& views, const Corkboard& board) {
        // Only col- labels count, so the app's other views are ignored.
        std::vector<std::string> labels;
        for (auto& label : views.labels())
            if (label.rfind("col-", 0) == 0) labels.push_back(label);
        std::vector<std::string> expected;
        for (auto& c : board.columns) {
            expected.push_back("col-" + c.id);
            auto view = views.view("col-" + c.id);
            ASSERT_TRUE(view) << c.id;
            EXPECT_EQ(view->spec.url, c.url) << c.id;
            EXPECT_EQ(view->spec.user_agent, user_agent_string(c.user_agent)) << c.id;
        }
        // Sorting compares the two sets of views rather than their order.
        std::sort(labels.begin(), labels.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(labels, expected);
    }
    // What the next start on the same folder comes up with.
    Corkboard restarted() {
        FakeWebViews views;
        platform::Services services = t->services();
        services.web_views = &views;
        // A second App on the same folder with its own web views, so none of the first app's views
        // carry over.
        App again(Config::built_in(), Paths::at(t.dir()), services, AppOptions{2});
        load_corkboard(again);
        Corkboard board = copy_corkboard(again);
        expect_views_match(views, board);
        return board;
    }

    TestApp t;
};

// Complete entries, in the form a save writes them.
const std::string x_a =
    R"({"id":"a","platform":"x","url":"https://x.com/home","title":"X","profile":"a","userAgent":"desktop"})";
const std::string tiktok_b =
    R"({"id":"b","platform":"tiktok","url":"https://www.tiktok.com/foryou","title":"TikTok","profile":"b","userAgent":"desktop"})";

// Two columns under one id would share one view: the first one keeps it, the others are left
// out with a warning, and a refused entry goes alone.
TEST(StartUpBoard, RepeatedIdsKeepTheFirstColumn) {
    // In the second case the refused entry still claims the id a, so the valid entry behind it is
    // dropped as a repeat. The refused entry is then dropped too, leaving no columns.
    struct Case {
        const char* name;
        std::string columns;
        std::vector<std::string> ids;  // the board's, in memory and on disk
        std::vector<std::string> warnings;
    } cases[] = {
        {"X and LinkedIn under one id, then another column",
         x_a + R"(,{"id":"a","platform":"linkedin","url":"https://www.linkedin.com/feed/","title":"LinkedIn"},)" +
             tiktok_b,
         {"a", "b"},
         {R"(dropping column {"id":"a","platform":"linkedin","url":"https://www.linkedin.com/feed/","title":"LinkedIn"}: )"
          "an earlier column has the id `a`"}},
        {"a refused start address first, the X home page second",
         R"({"id":"a","platform":"x","url":"https://example.org/","title":"X"},)" + x_a,
         {},
         {"dropping column " + x_a + ": an earlier column has the id `a`",
          "dropping column a (https://example.org/): X columns must point at"}},
        {"a refused start address beside other ids",
         R"({"id":"z","platform":"x","url":"https://example.org/","title":"X"},)" + x_a + "," + tiktok_b,
         {"a", "b"},
         {"dropping column z (https://example.org/)"}},
        {"an id repeated three times", x_a + "," + x_a + "," + x_a, {"a"}, {"an earlier column has the id `a`"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects the log lines written while the board starts.
        LogCapture logs;
        StartedBoard started(c.columns);
        Corkboard board = copy_corkboard(started.t.app());
        std::vector<std::string> ids;
        for (auto& col : board.columns) ids.push_back(col.id);
        EXPECT_EQ(ids, c.ids);
        StartedBoard::expect_views_match(started.t.web_views, board);
        // The board saved after start-up is the one without repeats.
        EXPECT_EQ(started.on_disk(), board);
        std::vector<std::string> lines = logs.take();
        for (auto& warning : c.warnings)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(warning) != std::string::npos;
            })) << warning;
        // A restart from that file gives the same board and the same views.
        EXPECT_EQ(started.restarted(), board);
    }
}

// With the disk full, a command whose change cannot be saved answers the save's error and
// leaves nothing of it behind: not in the board in memory, not in the next save that succeeds,
// not at the next start. Only the width stays, as the page keeps showing it.
TEST(StartUpBoard, AChangeThatCannotBeSavedLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::string command;
        Json args;
        uint32_t width_after;
    } cases[] = {
        {"add_column", "add_column", {{"req", {{"platform", "linkedin"}}}}, 420},
        {"remove_column", "remove_column", {{"id", "a"}}, 420},
        {"reorder_columns", "reorder_columns", {{"ids", {"b", "a"}}}, 420},
        {"set_user_agent",
         "column_action",
         {{"id", "a"}, {"action", {{"type", "set_user_agent"}, {"kind", "mobile"}}}},
         420},
        {"set_adblock", "set_adblock", {{"enabled", true}}, 420},
        {"set_column_width", "set_column_width", {{"width", 500}}, 500},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedBoard started(x_a + "," + tiktok_b);
        TestApp& t = started.t;
        // The board and the file before the command, to compare with afterwards.
        const Corkboard before = copy_corkboard(t.app());
        const std::string file_before = read_file(t.dir() / "corkboard.json");
        CommandReply reply;
        {
            // A file size limit of zero makes every write fail, but only inside this block.
            FileSizeLimit full(0);
            reply = t.call(c.command, c.args);
        }
        ASSERT_EQ(reply.kind, CommandReply::Kind::error) << reply.json_text;
        EXPECT_EQ(reply.error,
                  "failed to write " + (t.dir() / "corkboard.json.tmp").string() + ": File too large (os error 27)");
        // Only the width may differ from before: it is 500 for set_column_width and 420 for every
        // other case.
        Corkboard expected = before;
        expected.column_width = c.width_after;
        EXPECT_EQ(copy_corkboard(t.app()), expected);
        EXPECT_EQ(read_file(t.dir() / "corkboard.json"), file_before);
        // The set_adblock case did not turn ad blocking on.
        EXPECT_FALSE(t->state<AdblockState>().enabled.load());
        StartedBoard::expect_views_match(t.web_views, expected);
        auto calls = t.web_views.calls();
        // The set_user_agent case did not rebuild the view either.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "create col-a"), 1);  // never rebuilt

        // Room again; the next save, an ad-blocking click, writes the board as it stands.
        CommandReply saved = t.call("set_adblock", {{"enabled", false}});
        ASSERT_EQ(saved.kind, CommandReply::Kind::json) << saved.error;
        EXPECT_EQ(started.on_disk(), expected);
        // A restart gives the same board, so nothing of the failed change reached the disk.
        EXPECT_EQ(started.restarted(), expected);
    }
}

}  // namespace
}  // namespace tessaline::testing
