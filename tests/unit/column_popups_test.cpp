/*
 * Drives one column's web view through tables of steps and checks what each step leads to. The
 * steps cover pages opening windows, popups moving, loading, closing or crashing, and the column
 * being removed or rebuilt. Every case starts a fresh TestApp with column "a" and captures its
 * log. Each step builds a NavigationRequest whose gesture flag and action id come from the step's
 * click kind, then acts on the column's view or on the newest popup. At the end the case compares
 * the popups made, the browser's list, the "pop-" views still open, the CorkboardState popup map,
 * and the order of logged fragments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "columns/column_changes.hpp"
#include "columns/column_popups.hpp"
#include "columns/column_webviews.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

// A network's page in a column opens windows of its own: a sign-in flow's popup, a share button's
// outside page, a page that tries to open windows by itself. What the engine asks, step by step,
// and what the user then gets: a popup window, the browser, or nothing.

namespace tessaline::testing {
namespace {

using Load = platform::PageLoadState;

// The label under which the column built from `column` is addressed; open steps ask for popups
// from it.
const std::string column_view = "col-a";
const std::string google = "https://accounts.google.com/o/oauth2/v2/auth?client_id=1";
const std::string apple = "https://appleid.apple.com/auth/authorize?client_id=2";
const std::string out = "https://share.example.org/";

// Its id "a" is what remove_column takes and what the popups map in CorkboardState is keyed by.
const ColumnConfig column{"a", Platform::x, "https://x.com/home", "X", "p1", UserAgentMode::desktop};

TEST(ColumnPopups, WhatAPageOpensIsAWindowTheBrowserOrNothing) {
    struct Step {
        enum Kind {
            open,           // the column's page calls window.open for `address`
            opens_inside,   // the last popup's page calls window.open
            popup_goes,     // the last popup's page goes to `address` by itself
            popup_shows,    // the last popup's page load comes in
            popup_closes,   // the last popup closes itself (its page, or the user)
            popup_crashes,  // the web process the popups share with the column ends
            removed,        // the column is removed
            rebuilt,        // the column is built again
        } kind;
        std::string address = "";
        // new_click makes the step carry a fresh action id, same_click reuses the previous one,
        // no_click sends no gesture and action 0, and gesture_alone sends the gesture flag with
        // action 0.
        enum Click { new_click, same_click, no_click, gesture_alone } click = new_click;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::string> popups;       // the popups made, in order
        std::vector<std::string> opened = {};  // what the browser got
        size_t open_at_end = 0;                // popups still open at the end
        std::vector<std::string> logged = {};  // a part of each line logged, in order
    };
    using S = Step;
    // Fields left out take their defaults: nothing sent to the browser, no popup open at the end
    // and no log lines required. The first case closes its popup, so it expects 0 open.
    std::vector<Case> cases = {
        {"a sign-in popup from a click opens, and closes itself",
         {{S::open, google}, {S::popup_shows}, {S::popup_closes}},
         {"pop-a-1"}},
        {"each click opens its own popup", {{S::open, google}, {S::open, apple}}, {"pop-a-1", "pop-a-2"}, {}, 2},
        {"a second window of the same click opens nothing",
         {{S::open, google}, {S::open, apple, S::same_click}},
         {"pop-a-1"},
         {},
         1,
         {"refused a window for " + apple + ": this click opened one already"}},
        {"a window no click opened opens nothing",
         {{S::open, google, S::no_click}, {S::open, google, S::gesture_alone}, {S::open, out, S::no_click}},
         {},
         {},
         0,
         {"refused a window for " + google + ": no user action opened it",
          "refused a window for " + google + ": no user action opened it",
          "refused a window for " + out + ": no user action opened it"}},
        {"an outside address from a click opens once in the browser, and no window",
         {{S::open, out + "1"}, {S::open, out + "2", S::same_click}, {S::open, "mailto:a@example.org"}},
         {},
         {out + "1"},
         0,
         {"this click opened " + out + "1 already", "dropped a window for non-web address mailto:a@example.org"}},
        {"a blank popup the page sends outside: the browser gets it and the window goes",
         {{S::open, "about:blank"}, {S::popup_goes, out + "later"}},
         {"pop-a-1"},
         {out + "later"}},
        {"a popup on a forwarding page: its forward opens once and the window goes",
         {{S::open, "https://t.co/abc"}, {S::popup_shows}, {S::popup_goes, out + "article"}},
         {"pop-a-1"},
         {out + "article"}},
        {"a popup's own navigations follow the column's list and open nothing unasked",
         {{S::open, google},
          {S::popup_shows},
          {S::popup_goes, "https://accounts.google.com/signin/v2/challenge"},
          {S::popup_shows},
          {S::popup_goes, "https://x.com/i/oauth/complete"}},
         {"pop-a-1"},
         {},
         1},
        {"a popup of a popup needs a click of its own",
         {{S::open, google}, {S::opens_inside, apple, S::same_click}, {S::opens_inside, apple}},
         {"pop-a-1", "pop-a-2"},
         {},
         2},
        {"the column removed: its popups close",
         {{S::open, google}, {S::open, apple}, {S::removed}},
         {"pop-a-1", "pop-a-2"}},
        {"the column rebuilt: its popups close", {{S::open, google}, {S::rebuilt}}, {"pop-a-1"}},
        {"the web process ended: the popup closes", {{S::open, google}, {S::popup_crashes}}, {"pop-a-1"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app for each case, which is why every case's first popup is expected as
        // "pop-a-1".
        TestApp t;
        t.window.created = true;
        t.web_views.history = false;
        build_column_webview(t.app(), column);
        // Started after the build, so only lines written by the steps are collected.
        LogCapture log("tessaline_lib=debug");
        std::vector<std::string> lines;
        // Starts at 100, so the first new_click gives 101; requests use 0 to mean no user action.
        uint64_t action = 100;  // the user's presses
        std::vector<std::string> made;
        for (auto& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(step.kind) + " " + step.address);
            // Trace of "a popup of a popup needs a click of its own". The open gives action 101
            // and makes pop-a-1. The same_click step asks from pop-a-1 with 101 again and is
            // refused. The final new_click gives 102 and makes pop-a-2.
            if (step.click == S::new_click) ++action;
            bool gesture = step.click != S::no_click;
            platform::NavigationRequest request{step.address, true, true, gesture,
                                                gesture && step.click != S::gesture_alone ? action : 0};
            // Acts on the newest popup only while its view still exists; otherwise the case fails
            // instead of driving a view that is gone.
            auto popup = [&](auto drive) {
                if (!made.empty() && t.web_views.view(made.back())) drive(made.back());
                else ADD_FAILURE() << "no popup";
            };
            switch (step.kind) {
                case S::open:
                    // open_popup answers a label only when a window is made; a refusal or a
                    // hand-off to the browser leaves `made` unchanged.
                    if (auto label = t.web_views.open_popup(column_view, request)) made.push_back(*label);
                    break;
                case S::opens_inside:
                    popup([&](const std::string& from) {
                        // The request comes from the popup's own label, so the popup's page is
                        // held to the same one-window-per-click rule.
                        if (auto label = t.web_views.open_popup(from, request)) made.push_back(*label);
                    });
                    break;
                case S::popup_goes:
                    popup([&](const std::string& label) {
                        // A navigation the popup's page makes by itself, with no gesture, unlike
                        // the open steps.
                        t.web_views.navigate(label, {step.address, true, false, false});
                    });
                    break;
                case S::popup_shows:
                    popup([&](const std::string& label) { t.web_views.page_load(label, Load::committed, ""); });
                    break;
                case S::popup_closes:
                    popup([&](const std::string& label) { t.web_views.close_by_itself(label); });
                    break;
                case S::popup_crashes:
                    popup([&](const std::string& label) {
                        t.web_views.end_process(label, platform::WebProcessEnd::crashed);
                    });
                    break;
                // Removal goes by column id, not by view label.
                case S::removed: remove_column(t.app(), "a"); break;
                case S::rebuilt: recreate_column_webview(t.app(), column); break;
            }
            // Collected after every step, so lines keep their order across the whole case.
            for (auto& line : log.take()) lines.push_back(line);
        }
        EXPECT_EQ(made, c.popups);
        EXPECT_EQ(t.browser.opened, c.opened);
        // Only "pop-" labels are counted, which leaves out the column's own view.
        auto labels = t.web_views.labels();
        size_t open = static_cast<size_t>(
            std::count_if(labels.begin(), labels.end(), [](auto& label) { return label.starts_with("pop-"); }));
        EXPECT_EQ(open, c.open_at_end);
        auto& state = t->state<CorkboardState>().popups;
        // A column with no entry in the map counts as 0, so removing the entry on close meets an
        // expected 0.
        EXPECT_EQ(state.count("a") ? state.at("a").size() : 0u, c.open_at_end) << "popups known that are gone";
        // Every popup still alive must sit in a popup window and carry no init scripts.
        for (auto& label : made) {
            if (auto view = t.web_views.view(label)) {
                EXPECT_EQ(view->spec.host, platform::WebViewHost::popup_window);
                EXPECT_TRUE(view->spec.init_scripts.empty());
            }
        }
        // Each expected fragment must turn up in a line after the one that matched the fragment
        // before it; other lines are skipped. In the outside-address case, the "opened ...
        // already" line has to come before the mailto line.
        auto next = c.logged.begin();
        for (auto& line : lines)
            if (next != c.logged.end() && line.find(*next) != std::string::npos) ++next;
        EXPECT_EQ(next, c.logged.end()) << "not logged: " << *next;
    }
}

}  // namespace
}  // namespace tessaline::testing
