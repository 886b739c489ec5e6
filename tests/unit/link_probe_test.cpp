#include <gtest/gtest.h>

#include <algorithm>

#include "columns/column_changes.hpp"
#include "columns/column_webviews.hpp"
#include "columns/link_probe.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

// A column's new-window clicks on its own network's addresses, tried in its link probe: what the
// engine reports of the probe's page, step by step, and what the user then sees.

namespace tessaline::testing {
namespace {

using Load = platform::PageLoadState;

const std::string column_view = "col-a";
const std::string probe_view = "link-a";
const std::string t_co = "https://t.co/abc";
const std::string out = "https://news.example.org/";
const std::string sign_in = "https://accounts.google.com/signin";

const ColumnConfig column{"a", Platform::x, "https://x.com/home", "X", "p1", UserAgentMode::desktop};

// An App with the column `a` on X, whose clock is its main thread's timers'.
void put_column(TestApp& t) {
    t.window.created = true;
    // The engine calls handlers from its own loop: what they post runs once they return.
    t.main_thread.hold = true;
    t->set_clock([&t] { return 100000 + t.main_thread.timers.now_ms(); });
    build_column_webview(t.app(), column);
}

// The probe is the column's view out of sight, without the column's scripts.
TEST(LinkProbes, AProbeIsTheColumnsProfileOutOfSight) {
    TestApp t;
    put_column(t);
    EXPECT_FALSE(t.web_views.navigate(column_view, {t_co, true, true, true, 1}));
    EXPECT_FALSE(t.web_views.view(probe_view)) << "made while the engine was still in the column's handler";
    t.main_thread.run_held();
    auto probe = t.web_views.view(probe_view);
    auto col = t.web_views.view(column_view);
    ASSERT_TRUE(probe && col);
    EXPECT_EQ(probe->spec.url, t_co);
    EXPECT_EQ(probe->spec.user_agent, col->spec.user_agent);
    EXPECT_EQ(probe->spec.data_dir, (t.dir() / "profiles" / "p1").string());
    EXPECT_EQ(probe->spec.content_filter, col->spec.content_filter);
    EXPECT_TRUE(probe->spec.init_scripts.empty());
    EXPECT_EQ(probe->spec.host, platform::WebViewHost::offscreen);
    EXPECT_FALSE(probe->spec.file_chooser);
    EXPECT_FALSE(probe->spec.throttle_hidden_timers);
    // So that what it is asked to load is known to be its page's before it is requested.
    EXPECT_FALSE(probe->spec.frames);
    EXPECT_FALSE(probe->spec.on_popup);
    // Neither a column nor the poster: nothing that goes over the columns reaches it.
    EXPECT_EQ(column_webviews(t.app()), std::vector<std::string>{column_view});
    // The column's page was not touched.
    EXPECT_EQ(t.web_views.view(column_view)->url, "https://x.com/home");
    auto calls = t.web_views.calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](auto& call) { return call.starts_with("load "); }));
}

TEST(LinkProbes, WhatTheProbesPageDoesDecidesWhatTheClickOpens) {
    struct Step {
        enum Kind {
            click,         // on a new-window link in the column, with the user's gesture
            unclicked,     // a new window the page asks for with no gesture
            click_inside,  // the user's click that loads a page in the column itself
            click_out,     // the user's click on a link straight out of the network
            goes,          // the probe's page goes to `address` (its main frame, no gesture)
            frame,         // an embedded frame of the probe's page goes to `address`
            started,       // the probe's page starts a load
            committed,     // ... its document comes in
            finished,      // ... finishes it
            failed,        // ... fails to load
            crashed,       // its web process ends
            wait,          // `ms` pass
            removed,       // the column is removed
            rebuilt,       // the column is built again (a rules update, say)
            column_goes,   // the column's page goes to `address` on its own
            column_shows,  // the column's page load comes in (committed)
        } kind;
        std::string address = "";
        uint64_t ms = 0;
        bool next_at_once = false;  // the next step comes before the loop runs what this one posted
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::string> opened;        // what the browser got
        std::vector<std::string> column_loads;  // what the column loaded itself
        size_t probes = 1;                      // how many probes were made
        size_t backs = 0;                       // how often the column went back
        std::vector<std::string> logged = {};   // a part of each line logged, in order
    };
    using S = Step;
    std::vector<Case> cases = {
        {"a forward by script opens once, and the column's page stays",
         {{S::click, t_co}, {S::started}, {S::goes, out + "1"}, {S::wait, "", 20000}},
         {out + "1"},
         {}},
        {"a meta refresh after the page's load opens once",
         {{S::click, t_co}, {S::started}, {S::finished}, {S::wait, "", 999}, {S::started}, {S::goes, out + "2"}},
         {out + "2"},
         {}},
        {"an HTTP redirect out: the probe's first answer is outside",
         {{S::click, "https://x.com/i/redirect?u=1"}, {S::started}, {S::goes, out + "3"}},
         {out + "3"},
         {}},
        {"a forward through a second page of the network's own",
         {{S::click, t_co},
          {S::started},
          {S::finished},
          {S::started},
          {S::goes, "https://x.com/i/redirect"},
          {S::finished},
          {S::started},
          {S::goes, out + "4"}},
         {out + "4"},
         {}},
        {"the script's forward and the meta refresh behind it: one launch",
         {{S::click, t_co}, {S::started}, {S::goes, out + "5", 0, true}, {S::goes, out + "5"}, {S::wait, "", 20000}},
         {out + "5"},
         {}},
        {"a sign-in page that has not rested a second yet is not in the column",
         {{S::click, sign_in}, {S::started}, {S::finished}, {S::wait, "", 999}},
         {},
         {},
         1,
         0},
        {"a sign-in page that rests a second loads in the column, and nothing opens",
         {{S::click, sign_in},
          {S::started},
          {S::goes, sign_in},
          {S::finished},
          {S::wait, "", 1000},
          {S::wait, "", 20000}},
         {},
         {sign_in},
         1,
         0,
         {"col-a loads " + sign_in + " itself: its page stays on the network"}},
        {"each load of the probe's page starts its rest again",
         {{S::click, sign_in},
          {S::finished},
          {S::wait, "", 900},
          {S::started},
          {S::goes, sign_in + "/2"},
          {S::finished},
          {S::wait, "", 900},
          {S::wait, "", 100}},
         {},
         {sign_in}},
        {"a page loaded in the column still forwards as the click's, and the column goes back",
         {{S::click, sign_in},
          {S::finished},
          {S::wait, "", 1000},
          {S::column_shows},
          {S::wait, "", 5000},
          {S::column_goes, out + "late"}},
         {out + "late"},
         {sign_in},
         1,
         1},
        {"a load failure sends the clicked address to the browser, and the column stays",
         {{S::click, t_co}, {S::started}, {S::failed}, {S::wait, "", 20000}},
         {t_co},
         {},
         1,
         0,
         {t_co + " opens outside: its page failed to load"}},
        {"a web process that ends sends the clicked address to the browser",
         {{S::click, t_co}, {S::crashed}},
         {t_co},
         {}},
        {"a network that answers after ten seconds still forwards from the probe, and the column stays",
         {{S::click, t_co}, {S::started}, {S::wait, "", 12000}, {S::committed}, {S::goes, out + "slow"}},
         {out + "slow"},
         {}},
        {"a network that never answers leaves the clicked address to the browser",
         {{S::click, t_co}, {S::started}, {S::wait, "", link_probe_answer_ms - 1}, {S::wait, "", 1}},
         {t_co},
         {},
         1,
         0,
         {t_co + " opens outside: its network did not answer"}},
        {"a page that came in and leads nowhere in ten seconds loads in the column, where its forward opens",
         {{S::click, t_co},
          {S::started},
          {S::committed},
          {S::wait, "", 9999},
          {S::wait, "", 1},
          {S::column_shows},
          {S::wait, "", 3000},
          {S::column_goes, out + "late"},
          {S::wait, "", 20000}},
         {out + "late"},
         {t_co},
         1,
         1,
         {"col-a loads " + t_co + " itself: it led nowhere in time"}},
        {"the column rebuilt while its probe's hand-back waits: the new column loads nothing of it",
         {{S::click, t_co},
          {S::started},
          {S::committed},
          {S::wait, "", 10000, true},
          {S::rebuilt},
          {S::wait, "", 20000}},
         {},
         {}},
        {"a new window with no gesture loads in the column's view itself, as before",
         {{S::unclicked, t_co}},
         {},
         {},
         0},
        {"a second click replaces the first probe, whose timers come to nothing",
         {{S::click, t_co + "1"},
          {S::finished},
          {S::wait, "", 500},
          {S::click, t_co + "2"},
          {S::started},
          {S::wait, "", 9000},
          {S::goes, out + "6"},
          {S::wait, "", 20000}},
         {out + "6"},
         {},
         2},
        {"a click that loads in the column ends the probe",
         {{S::click, t_co}, {S::started}, {S::click_inside, "https://x.com/other"}, {S::wait, "", 20000}},
         {},
         {}},
        {"the column removed while its probe lives: nothing opens or loads",
         {{S::click, t_co}, {S::started}, {S::finished}, {S::removed}, {S::wait, "", 20000}},
         {},
         {}},
        {"the column rebuilt while its probe lives: the new column loads nothing of it",
         {{S::click, t_co}, {S::started}, {S::rebuilt}, {S::wait, "", 20000}},
         {},
         {}},
        {"a click out and a new-window click right after it: each opens its own",
         {{S::click_out, out + "direct"},
          {S::click, t_co},
          {S::started},
          {S::wait, "", 300},
          {S::goes, out + "7"},
          {S::wait, "", 20000}},
         {out + "direct", out + "7"},
         {}},
        {"non-web addresses and frames of the probe's page open nothing; its own web address does",
         {{S::click, t_co},
          {S::goes, "intent://scan/#Intent;scheme=zxing;end"},
          {S::frame, out + "ad"},
          {S::goes, out + "8"}},
         {out + "8"},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        put_column(t);
        LogCapture log("tessaline_lib=debug");
        std::vector<std::string> lines;
        uint64_t action = 0;  // the user's presses, one a click
        for (auto& step : c.steps) {
            SCOPED_TRACE(std::to_string(t.main_thread.timers.now_ms()) + " ms, step " + std::to_string(step.kind) +
                         " " + step.address);
            auto probe = [&](auto drive) {
                if (t.web_views.view(probe_view)) drive();
                else ADD_FAILURE() << "no probe";
            };
            switch (step.kind) {
                case S::click:
                    EXPECT_FALSE(t.web_views.navigate(column_view, {step.address, true, true, true, ++action}));
                    break;
                case S::unclicked:
                    EXPECT_TRUE(t.web_views.navigate(column_view, {step.address, true, true, false}));
                    break;
                case S::click_inside:
                    EXPECT_TRUE(t.web_views.navigate(column_view, {step.address, true, false, true, ++action}));
                    break;
                case S::click_out:
                    EXPECT_FALSE(t.web_views.navigate(column_view, {step.address, true, false, true, ++action}));
                    break;
                case S::column_shows: t.web_views.page_load(column_view, Load::committed, ""); break;
                case S::column_goes:
                    EXPECT_FALSE(t.web_views.navigate(column_view, {step.address, true, false, false}));
                    break;
                case S::goes:
                    probe([&] {
                        bool allowed = t.web_views.navigate(probe_view, {step.address, true, false, false});
                        EXPECT_EQ(allowed, step.address.starts_with("https://x.com") ||
                                               step.address.starts_with("https://accounts.google.com"));
                    });
                    break;
                case S::frame:
                    probe([&] { EXPECT_FALSE(t.web_views.navigate(probe_view, {step.address, false, false, false})); });
                    break;
                case S::started: probe([&] { t.web_views.page_load(probe_view, Load::started, ""); }); break;
                case S::committed: probe([&] { t.web_views.page_load(probe_view, Load::committed, ""); }); break;
                case S::finished: probe([&] { t.web_views.page_load(probe_view, Load::finished, ""); }); break;
                case S::failed: probe([&] { t.web_views.load_failed(probe_view, "", "no connection"); }); break;
                case S::crashed:
                    probe([&] { t.web_views.end_process(probe_view, platform::WebProcessEnd::crashed); });
                    break;
                case S::wait:
                    // With the next step at once: what falls due waits in the loop's queue.
                    if (step.next_at_once)
                        t.main_thread.timers.advance(step.ms,
                                                     [&](auto job) { return t.main_thread.post(std::move(job)); });
                    else t.main_thread.advance(step.ms);
                    break;
                case S::removed: remove_column(t.app(), "a"); break;
                case S::rebuilt: recreate_column_webview(t.app(), column); break;
            }
            if (!step.next_at_once) t.main_thread.run_held();
            switch (step.kind) {
                case S::removed:
                case S::rebuilt: EXPECT_FALSE(t.web_views.view(probe_view)) << "the probe outlived its column"; break;
                default: break;
            }
            for (auto& line : log.take()) lines.push_back(line);
        }
        EXPECT_EQ(t.browser.opened, c.opened);
        std::vector<std::string> loads;
        for (auto& call : t.web_views.calls())
            if (call.starts_with("load " + column_view + " ")) loads.push_back(call.substr(6 + column_view.size()));
        EXPECT_EQ(loads, c.column_loads);
        auto calls = t.web_views.calls();
        EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "create " + probe_view)), c.probes);
        EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "back " + column_view)), c.backs);
        // Whatever the probes did, none is left once time has passed.
        t.main_thread.advance(link_probe_answer_ms);
        EXPECT_FALSE(t.web_views.view(probe_view));
        EXPECT_TRUE(t->state<CorkboardState>().link_probes.empty());
        EXPECT_EQ(t.browser.opened, c.opened) << "opened after the end";
        auto next = c.logged.begin();
        for (auto& line : lines)
            if (next != c.logged.end() && line.find(*next) != std::string::npos) ++next;
        EXPECT_EQ(next, c.logged.end()) << "not logged: " << *next;
    }
}

}  // namespace
}  // namespace tessaline::testing
