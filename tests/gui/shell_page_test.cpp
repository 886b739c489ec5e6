#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

#include <cstdlib>

#include "gui/gui_harness.hpp"
#include "lib/files.hpp"

// The shell page in the real engine, over stand-in commands that answer from the page tests'
// bridge fixture: what headless Chromium shows of the page must hold in WebKitGTK too.

namespace tessaline::testing {
namespace {

struct Recorded {
    std::string command;
    Json args;
};

class ShellPage : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<GuiHarness>();
        // Two levels up from this source's folder, at tests/fixtures/bridge.json.
        auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "bridge.json";
        auto text = read_file_if_exists(path);
        ASSERT_TRUE(text.has_value()) << path;
        Json doc = parse_json(*text);
        std::set<std::string> seen;
        for (const auto& [name, exchange] : doc.at("exchanges").items()) {
            std::string command = exchange.at("command").get<std::string>();
            // Only the first exchange of a command registers it; later exchanges for the same
            // command are skipped, so the first answer is the one given.
            if (!seen.insert(command).second) continue;
            std::vector<std::string> keys;
            // The fixture's argument keys are the ones the handler reads back from each call.
            for (auto it = exchange.at("args").begin(); it != exchange.at("args").end(); ++it) keys.push_back(it.key());
            bool bytes = exchange.contains("answerBytes");
            // Exchanges with answerBytes answer empty Bytes and their answer is never read.
            Json answer = bytes ? Json() : exchange.at("answer");
            harness->app().commands().add(
                command, keys, [this, command, keys, answer, bytes](AppServices&, const CommandArgs& args) -> CommandResult {
                    Json got = Json::object();
                    // The identity conversion keeps each argument as the Json it arrived as.
                    for (const auto& key : keys) got[key] = args.get(key, [](const Json& v) { return v; });
                    {
                        std::lock_guard lock(mutex);
                        calls.push_back({command, got});
                    }
                    if (bytes) return Bytes{};
                    return answer;
                });
        }
        // Opened last, so that every command the page sends on starting already has its handler.
        harness->open_shell();
    }

    // Returns a copy taken under the lock, so the caller can read it while handlers keep
    // appending.
    std::vector<Recorded> named(const std::string& command) {
        std::lock_guard lock(mutex);
        std::vector<Recorded> out;
        for (const auto& c : calls)
            if (c.command == command) out.push_back(c);
        return out;
    }

    std::unique_ptr<GuiHarness> harness;
    std::mutex mutex;
    std::vector<Recorded> calls;
};

TEST_F(ShellPage, StartsPlacesItsColumnsAndHidesThemForADialog) {
    ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('#corkboard > .column').length === 3"));
    ASSERT_TRUE(pump_until([&] { return !named("get_rules").empty(); }));
    ASSERT_TRUE(pump_until([&] { return !named("set_column_bounds").empty(); }));
    // The tabs come near the start's end, after its last waiting step; on a busy machine that can
    // be well after the first report.
    EXPECT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('.tab').length === 3"));
    // A short pause lets a late failure reach the page before .fatal is checked.
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(harness->eval("shell", "!!document.querySelector('.fatal')"), "false");

    // Every column was reported with the box the engine measured.
    std::map<std::string, Json> last;
    // Later reports overwrite earlier ones per id, so last holds each column's most recent box.
    for (const auto& call : named("set_column_bounds"))
        for (const auto& entry : call.args.at("bounds")) last[entry.at("id").get<std::string>()] = entry;
    // The same fields as a reported entry, with visible true, so the two compare whole.
    Json measured = parse_json(harness->eval(
        "shell",
        "[...document.querySelectorAll('#corkboard > .column')].map(s => { const r = "
        "s.querySelector('[data-role=viewport]').getBoundingClientRect(); return {id: s.dataset.id, x: "
        "Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height), "
        "visible: true}; })"));
    ASSERT_EQ(measured.size(), 3u);
    for (const auto& box : measured) {
        SCOPED_TRACE(box.dump());
        ASSERT_TRUE(last.count(box.at("id").get<std::string>()));
        // Sorted compact text makes the comparison independent of key order.
        EXPECT_EQ(to_sorted_compact(last[box.at("id").get<std::string>()]), to_sorted_compact(box));
    }

    // The add dialog opens only after the columns were hidden, and shows them when it closes.
    harness->eval("shell", "document.getElementById('add-column').click(); 0");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('add-dialog').open"));
    // By the time the dialog is open the hide call has been made, and only once.
    ASSERT_EQ(named("set_columns_visible").size(), 1u);
    EXPECT_EQ(named("set_columns_visible")[0].args, Json({{"visible", false}}));
    // eval answers in JSON, so a string value comes back quoted.
    EXPECT_EQ(harness->eval("shell", "document.querySelector('#platform-list input:checked').value"), "\"x\"");
    harness->eval("shell", "document.getElementById('add-cancel').click(); 0");
    ASSERT_TRUE(pump_until([&] { return named("set_columns_visible").size() == 2; }));
    EXPECT_EQ(named("set_columns_visible")[1].args, Json({{"visible", true}}));
}

TEST_F(ShellPage, AColumnDraggedByThePointerLandsWhereItIsDropped) {
    ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('.tab').length === 3"));
    ASSERT_TRUE(pump_until([&] { return !named("set_column_bounds").empty(); }));
    GtkWidget* window = harness->desktop().window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    pump_for(std::chrono::milliseconds(300));
    // The X id lets xdotool aim at window-relative coordinates, the same the page's
    // getBoundingClientRect gives.
    std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
    auto xdotool = [&](const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Each xdotool event is followed by running the loop, so the engine handles it before the
        // next.
        pump_for(std::chrono::milliseconds(60));
    };
    // The first column's grip, then across to the third column.
    Json grip = parse_json(harness->eval(
        "shell", "(() => { const r = document.querySelector('#corkboard .column__grip').getBoundingClientRect(); "
                 "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()"));
    int x = grip[0].get<int>(), y = grip[1].get<int>();
    xdotool("mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y));
    xdotool("mousedown 1");
    // Ten moves of 100 pixels, 1000 in all to the right, so the drag arrives as a motion rather
    // than one jump.
    for (int step = 1; step <= 10; ++step)
        xdotool("mousemove --window " + xid + " " + std::to_string(x + step * 100) + " " + std::to_string(y));
    ASSERT_TRUE(harness->wait_for_js("shell", "document.body.classList.contains('is-reordering')"));
    EXPECT_EQ(harness->eval("shell", "document.querySelectorAll('.column__frozen-label').length"), "2");
    xdotool("mouseup 1");
    ASSERT_TRUE(pump_until([&] { return !named("reorder_columns").empty(); }));
    // The first column, dropped past the third, ends up last.
    EXPECT_EQ(named("reorder_columns")[0].args, Json({{"ids", {"c2", "c3", "c1"}}}));
    EXPECT_TRUE(harness->wait_for_js("shell", "!document.querySelector('.ghost') && "
                                              "!document.body.classList.contains('is-reordering')"));
    EXPECT_EQ(harness->eval("shell", "[...document.querySelectorAll('.tab')].map(t => t.dataset.id).join()"),
              "\"c2,c3,c1\"");
}

}  // namespace
}  // namespace tessaline::testing
