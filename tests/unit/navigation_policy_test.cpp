#include <gtest/gtest.h>

#include "columns/navigation_policy.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

enum class Outcome { allowed, opened_outside, dropped };

std::string outcome_name(Outcome o) {
    return o == Outcome::allowed ? "allowed" : o == Outcome::opened_outside ? "opened outside" : "dropped";
}

// A column's navigations without a link probe: its view loads its new windows itself.
ColumnNavigations column_navigations(const std::string& label) {
    ColumnNavigations navigations;
    navigations.label = label;
    return navigations;
}

TEST(NavigationPolicy, ColumnsKeepToTheirNetwork) {
    using P = Platform;
    using O = Outcome;
    struct Case {
        Platform platform;
        std::string address;
        Outcome outcome;
        bool main_frame = true;
    } cases[] = {
        // Own domains, subdomains and extra domains.
        {P::x, "https://x.com/home", O::allowed},
        {P::x, "https://mobile.twitter.com/i/flow/login", O::allowed},
        {P::x, "https://t.co/abc", O::allowed},
        {P::x, "https://pbs.twimg.com/media/a.jpg", O::allowed},
        {P::x, "http://x.com/home", O::allowed},
        {P::x, "HTTPS://X.COM/Home", O::allowed},
        {P::x, "https://x.com:8443/home", O::allowed},
        {P::threads, "https://www.instagram.com/accounts/login/", O::allowed},
        {P::threads, "https://accountscenter.instagram.com/", O::allowed},
        {P::facebook, "https://m.facebook.com/", O::allowed},
        {P::facebook, "https://scontent.xx.fbcdn.net/v/x.jpg", O::allowed},
        {P::linkedin, "https://static.licdn.com/a.js", O::allowed},
        {P::instagram, "https://instagr.am/p/1", O::allowed},
        {P::tiktok, "https://www.musical.ly/", O::allowed},
        // Other sites leave the column for the browser.
        {P::x, "https://news.example.org/article", O::opened_outside},
        {P::x, "https://www.instagram.com/accounts/login/", O::opened_outside},
        {P::linkedin, "https://x.com/home", O::opened_outside},
        // Lookalikes and tricks.
        {P::x, "https://evilx.com/", O::opened_outside},
        {P::x, "https://x.com.evil.example/", O::opened_outside},
        {P::x, "https://x.com@evil.example/", O::opened_outside},
        {P::x, "https://x.com:443@evil.example/", O::opened_outside},
        {P::x, "https://evil.example/x.com", O::opened_outside},
        {P::x, "https://evil.example/?u=https://x.com/", O::opened_outside},
        {P::x, "https://evil.example#.x.com", O::opened_outside},
        {P::x, "https://1.2.3.4/home", O::opened_outside},
        {P::x, "https://[::1]/home", O::opened_outside},
        // A userinfo does not move the host: this address is on x.com.
        {P::x, "https://evil.example@x.com/home", O::allowed},
        // Read differently by browsers and RFC parsers: never loaded, never handed on.
        {P::x, "https://evil.example\\@x.com/", O::dropped},
        {P::x, "https://x.com\t.evil.example/", O::dropped},
        {P::x, "https://x.com%2Eevil.example/", O::dropped},
        {P::x, "https://evil.example%2F%3A.x.com/", O::dropped},
        // The reCAPTCHA prefixes, for the four networks that have them.
        {P::threads, "https://www.google.com/recaptcha/api2/anchor", O::allowed},
        {P::facebook, "https://www.recaptcha.net/recaptcha/api.js", O::allowed},
        {P::instagram, "https://recaptcha.net/recaptcha/api.js", O::allowed},
        {P::tiktok, "https://www.gstatic.com/recaptcha/releases/x/recaptcha__en.js", O::allowed},
        {P::tiktok, "https://www.google.com:443/recaptcha/api2/anchor", O::allowed},
        {P::tiktok, "https://www.google.com/recaptcha/../search?q=1", O::opened_outside},
        {P::tiktok, "https://www.google.com/search?q=recaptcha", O::opened_outside},
        {P::tiktok, "http://www.google.com/recaptcha/api2/anchor", O::opened_outside},
        {P::x, "https://www.google.com/recaptcha/api2/anchor", O::opened_outside},
        {P::linkedin, "https://www.gstatic.com/recaptcha/api.js", O::opened_outside},
        // Page-made addresses pass; other schemes are dropped.
        {P::x, "about:blank", O::allowed},
        {P::x, "data:text/html,<b>hi</b>", O::allowed},
        {P::x, "blob:https://x.com/0b1c", O::allowed},
        {P::x, "javascript:void(0)", O::allowed},
        {P::x, "mailto:someone@example.org", O::dropped},
        {P::tiktok, "intent://open#Intent;scheme=snssdk1233;end", O::dropped},
        {P::x, "ftp://x.com/file", O::dropped},
        {P::x, "https:///nohost", O::opened_outside},
        {P::x, "not an address", O::dropped},
        // An embedded frame never sends its address to the browser.
        {P::x, "https://ads.example.net/frame", O::dropped, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(platform_value(c.platform)) + " " + c.address);
        TestApp t;
        NavigationAllowList list = navigation_allow_list(c.platform);
        // Clicked by the user: what a page may do on its own is the next test's.
        platform::NavigationRequest request{c.address, c.main_frame, false, true, 1};
        ColumnNavigations navigations = column_navigations("col-x");
        bool allowed = on_column_navigation(t.app(), list, request, navigations);
        Outcome got = allowed ? O::allowed : t.browser.opened.empty() ? O::dropped : O::opened_outside;
        EXPECT_EQ(outcome_name(got), outcome_name(c.outcome));
        if (got == O::opened_outside) {
            EXPECT_EQ(t.browser.opened, std::vector<std::string>{c.address});
        }
        EXPECT_EQ(is_navigation_allowed(list, c.address), c.outcome == O::allowed);
    }
}

TEST(NavigationPolicy, AFailedLaunchStillRefuses) {
    TestApp t;
    t.browser.fail = "no browser";
    ColumnNavigations navigations = column_navigations("col-x");
    EXPECT_FALSE(on_column_navigation(t.app(), navigation_allow_list(Platform::x),
                                      {"https://news.example.org/", true, false, true, 1}, navigations));
}

// What the engine tells a column, in order: the navigations it asks about (a click's own request
// carries its gesture and the user's press behind it, through an HTTP redirect too; the loads
// that follow it, a forwarding page's script or meta refresh among them, carry none) and the
// steps of its page loads. These columns have no link probe (link_probe_test.cpp has the
// columns' own), so their views load their new windows themselves.
TEST(NavigationPolicy, OnlyTheUsersClicksOpenTheBrowserOncePerClickAndForwardsGoBack) {
    using Load = platform::PageLoadState;
    struct Step {
        uint64_t at_ms;
        std::string address = "";  // a navigation asked about; empty: `load`, a step of a page load
        uint64_t action = 0;       // the user's press or key behind it; 0: none
        bool opened = false;
        bool back = false;        // the column goes back to the page the click was in
        std::string logged = "";  // a part of the one line logged, when one is
        bool new_window = false;
        bool main_frame = true;
        Load load = Load::started;
        bool gesture = false;  // the engine's gesture, with no press of the user's known behind it
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    const std::string out = "https://news.example.org/";
    const std::string t_co = "https://t.co/abc";
    const std::string no_action = "no user action led to it";
    const uint64_t window = click_forward_window_ms;
    std::vector<Case> cases = {
        {"a page's own navigations open nothing, however many",
         {{.at_ms = 1000,
           .address = out + "1",
           .logged = "INFO tessaline_lib::columns] refused navigation to " + out + "1: " + no_action},
          {.at_ms = 1001, .address = out + "2", .logged = no_action, .new_window = true},
          {.at_ms = 1002, .address = out + "3", .logged = no_action}}},
        {"each click opens its own link, and one click opens one",
         {{.at_ms = 1000, .address = out + "a", .action = 1, .opened = true},
          {.at_ms = 1400, .address = out + "b", .action = 2, .opened = true},
          {.at_ms = 1401,
           .address = out + "c",
           .action = 2,
           .logged = "INFO tessaline_lib::columns] refused navigation to " + out + "c: this click opened " + out +
                     "b already"},
          {.at_ms = 1402, .address = out + "d", .action = 3, .opened = true, .new_window = true}}},
        {"a double-click on a link out opens it once",
         {{.at_ms = 1000, .address = out + "a", .action = 1, .opened = true},
          {.at_ms = 1200,
           .address = out + "a",
           .action = 2,
           .logged = "refused navigation to " + out + "a: this column opened it less than a second ago"},
          {.at_ms = 2000, .address = out + "a", .action = 3, .opened = true}}},
        {"the engine's gesture with no press of the user's behind it opens nothing",
         {{.at_ms = 1000, .address = out + "a", .logged = no_action, .gesture = true}}},
        {"a short link's HTTP redirect is the click's own request: opened, and the column stays",
         {{.at_ms = 1000, .address = out + "redirected", .action = 1, .opened = true}}},
        {"a clock set back does not hold launches off",
         {{.at_ms = 5000, .address = out + "1", .action = 1, .opened = true},
          {.at_ms = 4000, .address = out + "1", .action = 2, .opened = true}}},
        {"allowed addresses load with or without a click",
         {{.at_ms = 1000, .address = "https://x.com/home"},
          {.at_ms = 1001, .address = "https://x.com/home", .action = 1}}},
        {"the clicked forwarding page's script forward opens once, and the column goes back",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1000, .load = Load::started},
          {.at_ms = 1100, .load = Load::committed},
          {.at_ms = 1100 + window - 1, .address = out + "article", .opened = true, .back = true}}},
        {"a forwarding page that answers after twelve seconds still forwards the click",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1000, .load = Load::started},
          {.at_ms = 13000, .load = Load::committed},
          {.at_ms = 13050, .address = out + "article", .opened = true, .back = true}}},
        {"a page the click loaded sends nothing outside seconds after its load",
         {{.at_ms = 1000, .address = "https://x.com/notifications", .action = 1},
          {.at_ms = 1000, .load = Load::started},
          {.at_ms = 1100, .load = Load::committed},
          {.at_ms = 1300, .load = Load::finished},
          {.at_ms = 6300, .address = out + "ad", .logged = no_action}}},
        {"a page that never finishes loading sends nothing outside after the click's time",
         {{.at_ms = 1000, .address = "https://x.com/notifications", .action = 1},
          {.at_ms = 1100, .load = Load::committed},
          {.at_ms = 1100 + window, .address = out + "ad", .logged = no_action}}},
        {"a meta refresh right after the page's load opens once",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1100, .load = Load::finished},
          {.at_ms = 1100 + click_settle_ms - 1, .address = out + "article", .opened = true, .back = true}}},
        {"a meta refresh after the script's forward opens nothing more",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1300, .address = out + "article", .opened = true, .back = true},
          {.at_ms = 1350, .address = out + "article", .logged = no_action}}},
        {"a forwarding page that no click led to opens nothing",
         {{.at_ms = 1000, .address = t_co},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1100, .address = out + "article", .logged = no_action}}},
        {"a forward through a second page of the network's own",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1100, .load = Load::finished},
          {.at_ms = 1200, .load = Load::started},
          {.at_ms = 1200, .address = "https://x.com/i/redirect?u=1"},
          {.at_ms = 1300, .load = Load::committed},
          {.at_ms = 1500, .address = out + "article", .opened = true, .back = true}}},
        {"a click that opened its address directly leaves nothing for a later forward",
         {{.at_ms = 1000, .address = out + "a", .action = 1, .opened = true},
          {.at_ms = 1500, .address = out + "b", .logged = no_action}}},
        {"a forward of a click that opened another address already: the column still goes back",
         {{.at_ms = 1000, .address = out + "a", .action = 1, .opened = true},
          {.at_ms = 1100, .address = t_co, .action = 1},
          {.at_ms = 1150, .load = Load::committed},
          {.at_ms = 1500, .address = out + "b", .back = true, .logged = "this click opened " + out + "a already"},
          {.at_ms = 1600, .address = out + "c", .logged = no_action}}},
        {"a later click takes the place of the one being followed",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1100, .address = "https://x.com/home", .action = 2},
          {.at_ms = 1150, .load = Load::committed},
          {.at_ms = 1200, .load = Load::finished},
          {.at_ms = 1300, .address = out + "article", .opened = true, .back = true},
          {.at_ms = 1350, .address = out + "again", .logged = no_action}}},
        {"a new window on the allow list (a sign-in page) loads in the column and opens nothing",
         {{.at_ms = 1000, .address = "https://accounts.google.com/signin", .action = 1, .new_window = true},
          {.at_ms = 1100, .address = "https://accounts.google.com/signin"},
          {.at_ms = 3000, .address = "https://x.com/home"}}},
        {"an embedded frame's navigation after a click opens nothing and leaves the click",
         {{.at_ms = 1000, .address = t_co, .action = 1},
          {.at_ms = 1050, .load = Load::committed},
          {.at_ms = 1100, .address = out + "ad", .main_frame = false},
          {.at_ms = 1200, .address = out + "article", .opened = true, .back = true}}},
        {"a click on a page-made address carries nothing",
         {{.at_ms = 1000, .address = "javascript:void(0)", .action = 1, .main_frame = false},
          {.at_ms = 1100, .address = out + "article", .logged = no_action}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        platform::WebViewSpec view;
        view.label = "col-x";
        t.web_views.create(view);
        LogCapture log;
        uint64_t now = 0;
        t->set_clock([&] { return now; });
        NavigationAllowList list = navigation_allow_list(Platform::x);
        ColumnNavigations navigations = column_navigations("col-x");
        std::vector<std::string> expected_opened;
        size_t expected_backs = 0;
        for (auto& step : c.steps) {
            SCOPED_TRACE(std::to_string(step.at_ms) + " " + step.address);
            now = step.at_ms;
            if (step.address.empty()) {
                follow_page_load(t.app(), navigations, step.load);
            } else {
                platform::NavigationRequest request{step.address, step.main_frame, step.new_window,
                                                    step.gesture || step.action != 0, step.action};
                bool allowed = on_column_navigation(t.app(), list, request, navigations);
                EXPECT_EQ(allowed, is_navigation_allowed(list, step.address));
            }
            if (step.opened) expected_opened.push_back(step.address);
            EXPECT_EQ(t.browser.opened, expected_opened);
            expected_backs += step.back;
            auto calls = t.web_views.calls();
            EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), "back col-x")), expected_backs);
            auto lines = log.take();
            if (step.logged.empty()) {
                EXPECT_TRUE(lines.empty()) << lines.front();
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(step.logged), std::string::npos) << lines[0];
            }
        }
    }
}

// The column's view may have gone by the time it would go back: nothing else happens.
TEST(NavigationPolicy, AForwardFromAViewThatWentStillOpensOnce) {
    TestApp t;
    LogCapture log;
    NavigationAllowList list = navigation_allow_list(Platform::x);
    ColumnNavigations navigations = column_navigations("col-gone");
    EXPECT_TRUE(on_column_navigation(t.app(), list, {"https://t.co/abc", true, false, true, 1}, navigations));
    follow_page_load(t.app(), navigations, platform::PageLoadState::committed);
    EXPECT_FALSE(on_column_navigation(t.app(), list, {"https://news.example.org/", true, false, false}, navigations));
    EXPECT_EQ(t.browser.opened, std::vector<std::string>{"https://news.example.org/"});
    EXPECT_TRUE(log.take().empty());
}

TEST(NavigationPolicy, AllowListsHaveTheirShape) {
    struct Case {
        Platform p;
        size_t hosts, prefixes;
    } cases[] = {{Platform::x, 7, 0},        {Platform::threads, 5, 4},   {Platform::facebook, 6, 4},
                 {Platform::linkedin, 6, 0}, {Platform::instagram, 7, 4}, {Platform::tiktok, 11, 4}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(platform_value(c.p)));
        auto list = navigation_allow_list(c.p);
        EXPECT_EQ(list.hosts.size(), c.hosts);
        EXPECT_EQ(list.url_prefixes.size(), c.prefixes);
        // Primary domains first, in catalogue order.
        auto& primary = platform_info(c.p).hosts;
        EXPECT_TRUE(std::equal(primary.begin(), primary.end(), list.hosts.begin()));
        for (auto& h : list.hosts) {
            EXPECT_EQ(h.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ/:"), std::string::npos) << h;
            EXPECT_NE(h.front(), '.') << h;
        }
    }
}

TEST(NavigationPolicy, HostMatches) {
    struct Case {
        const char* host;
        const char* domain;
        bool matches;
    } cases[] = {
        {"x.com", "x.com", true},          {"a.b.x.com", "x.com", true},  {"evilx.com", "x.com", false},
        {"x.com.evil", "x.com", false},    {"com", "x.com", false},       {".x.com", "x.com", true},
        {"", "x.com", false},              {"x.com", "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.domain);
        EXPECT_EQ(host_matches(c.host, c.domain), c.matches);
    }
}

}  // namespace
}  // namespace tessaline::testing
