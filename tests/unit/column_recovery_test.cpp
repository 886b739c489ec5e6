/*
 * Checks what happens after a column's web process ends. The page loads again, and a second end
 * within a minute of the previous one shows a notice instead. Each column keeps its own count, and
 * a clock set back does not hold a reload off. A single timeline over columns "a" and "b" runs on
 * a clock the test sets. The test tracks the expected reload count and notice address for each
 * column and checks both views after every step. Further tests check the notice page's text and
 * that showing HTML requires an address.
 */
#include <gtest/gtest.h>

#include "columns/column_recovery.hpp"
#include "columns/column_webviews.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

using platform::WebProcessEnd;

// The id also serves as the profile.
ColumnConfig column(const std::string& id) {
    return ColumnConfig{id, Platform::x, "https://x.com/home", "X", id, UserAgentMode::desktop};
}

TEST(ColumnRecovery, AnEndedPageLoadsAgainAndOneThatEndsAgainWithinAMinuteShowsANotice) {
    enum class Then { reload, notice, nothing };
    struct Step {
        uint64_t at_ms;
        std::string id;
        WebProcessEnd reason;
        Then then;
        std::string logged;
        std::string fail = "";  // the next web view call of this kind fails
    };
    // Timeline for "a". At 1,000 it reloads. At 60,999 it is 59,999 ms after that end, so the
    // notice shows. At 120,999 exactly 60,000 ms have passed, which is enough for a reload. At
    // 121,500 only 501 ms have passed, so the notice shows again. For "b", the end at 200,000
    // would reload, but the armed failure makes the outcome nothing.
    std::vector<Step> steps = {
        {1'000, "a", WebProcessEnd::crashed, Then::reload,
         "WARN tessaline_lib::columns] column a: its web process ended (crashed); loading its page again"},
        // Another column keeps its own count.
        {2'000, "b", WebProcessEnd::out_of_memory, Then::reload,
         "WARN tessaline_lib::columns] column b: its web process ended (out of memory); loading its page again"},
        {60'999, "a", WebProcessEnd::ended_by_program, Then::notice,
         "WARN tessaline_lib::columns] column a: its web process ended (ended by the program) again within a minute; "
         "showing a notice"},
        // A minute after the last end, the page loads again by itself; within one, the notice stays.
        {120'999, "a", WebProcessEnd::crashed, Then::reload, "column a: its web process ended (crashed); loading"},
        {121'500, "a", WebProcessEnd::crashed, Then::notice, "again within a minute"},
        // A clock set back does not hold the page off.
        {1'500, "b", WebProcessEnd::crashed, Then::reload, "column b: its web process ended (crashed); loading"},
        {200'000, "b", WebProcessEnd::crashed, Then::nothing,
         "WARN tessaline_lib::columns] column b: could not load its page again: view gone", "reload:view gone"},
    };
    TestApp t;
    t.window.created = true;
    LogCapture log;
    uint64_t now = 0;
    // The closure reads `now` by reference, so assigning it before each step moves the app's time.
    t->set_clock([&] { return now; });
    build_column_webview(t.app(), column("a"));
    build_column_webview(t.app(), column("b"));
    // Indexing with a new id starts it at 0 reloads and no notice.
    std::map<std::string, std::pair<int, std::string>> expected;  // id -> reloads, notice address
    for (auto& step : steps) {
        SCOPED_TRACE(step.id + " at " + std::to_string(step.at_ms));
        now = step.at_ms;
        // Reassigned on every step, so a failure is armed only for the step that names one.
        t.web_views.fail_next = step.fail;
        // The page moved on in the column: the notice stands for where it was.
        t.web_views.load_url(column_label(step.id), "https://x.com/" + step.id + "/" + std::to_string(step.at_ms));
        t.web_views.end_process(column_label(step.id), step.reason);
        auto& [reloads, notice] = expected[step.id];
        if (step.then == Then::reload) ++reloads;
        if (step.then == Then::notice) notice = "https://x.com/" + step.id + "/" + std::to_string(step.at_ms);
        // Both columns are checked each time, so an end in one must not reload the other. Once a
        // notice address is recorded it is never cleared, so the "Reload" check stays on for later
        // steps.
        for (const char* id : {"a", "b"}) {
            auto v = t.web_views.view(column_label(id));
            ASSERT_TRUE(v);
            EXPECT_EQ(v->reloads, expected[id].first) << id;
            if (!expected[id].second.empty()) {
                EXPECT_NE(v->html.find("Reload"), std::string::npos) << id;
            }
        }
        auto calls = t.web_views.calls();
        if (step.then == Then::notice) {
            // The notice must be the last web view call, in the form "html <label> <address>".
            EXPECT_EQ(calls.back(), "html " + column_label(step.id) + " " + notice);
        }
        // A failed load is said after the attempt.
        auto lines = log.take();
        // One line per step, or two when a failure is armed; the last line must hold the step's
        // fragment.
        ASSERT_EQ(lines.size(), step.fail.empty() ? 1u : 2u);
        EXPECT_NE(lines.back().find(step.logged), std::string::npos) << lines.back();
    }
    // Nothing was said to the shell, and no column was rebuilt.
    EXPECT_TRUE(t.web_views.events().empty());
    auto calls = t.web_views.calls();
    // The two creates are the two builds, so every recovery worked on the existing views.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("create"); }), 2);
}

TEST(ColumnRecovery, TheNoticeSaysWhyAndOffersReload) {
    // For each reason, the page must name it in parentheses and offer a button that reloads.
    for (auto reason : {WebProcessEnd::crashed, WebProcessEnd::out_of_memory, WebProcessEnd::ended_by_program}) {
        std::string page = column_stopped_notice(reason);
        SCOPED_TRACE(platform::web_process_end_text(reason));
        EXPECT_NE(page.find(std::string("(") + platform::web_process_end_text(reason) + ")"), std::string::npos);
        EXPECT_NE(page.find("This column stopped"), std::string::npos);
        EXPECT_NE(page.find(">Reload</button>"), std::string::npos);
        EXPECT_NE(page.find("location.reload()"), std::string::npos);
    }
}

TEST(ColumnRecovery, ANoticeNeedsTheAddressItStandsFor) {
    TestApp t;
    t.window.created = true;
    build_column_webview(t.app(), column("a"));
    try {
        // An empty address must raise Error with this exact message; reaching FAIL means nothing
        // was thrown.
        t.web_views.load_html("col-a", "<p>x</p>", "");
        FAIL() << "an empty address was taken";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "a page shown in a web view needs its address");
    }
}

}  // namespace
}  // namespace tessaline::testing
