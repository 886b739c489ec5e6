/*
 * Exercises content blocking through WebKit's real filter store. The first test serves a page with
 * a logo and an ad image from a loopback server, waits for the built-in lists to compile, then
 * counts the server's requests to show the ad blocked on filtered views, loaded on unfiltered
 * ones, and switched per load by set_content_filter. The other tests drive GtkContentFilters
 * directly: a compiler that refuses, is killed or hangs must fail the compile and leave nothing
 * loadable, and a second compile of one entry ends the first so only one compiler runs at a time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <set>

#include "adblock/adblock.hpp"
#include "gui/gui_harness.hpp"
#include "gui/program_process.hpp"
#include "lib/files.hpp"
#include "rules/rules_bundle.hpp"
#include "unit/fakes/loopback_http_server.hpp"

namespace tessaline::testing {
namespace {

// The explicit length is required because the bytes contain zeros, which would end a C-string
// constructor early.
const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                      43);

// "/ads/banners/*$image" is an EasyList filter; the logo matches none.
const char* const page = R"html(<!doctype html><title>page</title>
<script>window.results = {}; function done(name, ok) { results[name] = ok; }</script>
<img src="/img/logo.gif" onload="done('logo', true)" onerror="done('logo', false)">
<img src="/ads/banners/x.gif" onload="done('ad', true)" onerror="done('ad', false)">)html";

// The page's handlers record each image as loaded or failed; the page has finished once both
// images have reported.
const char* const loaded = "window.results && Object.keys(window.results).length === 2";

TEST(AdblockEngine, RealListsCompileInWebKitAndBlockALoopbackAd) {
    // Never cached: every load of the page asks for the images again.
    auto typed = [](std::string type, std::string body) {
        return HttpResponse{
            200, std::move(body), true, {{"Content-Type", std::move(type)}, {"Cache-Control", "no-store"}}};
    };
    LoopbackHttpServer server;
    server.set("/page.html", typed("text/html", page));
    server.set("/img/logo.gif", typed("image/gif", gif));
    server.set("/ads/banners/x.gif", typed("image/gif", gif));
    GuiHarness h;
    h.open_shell();

    // The whole output of both real lists goes through WebKit's filter store, which a compiler
    // process writes.
    bool ready = false, compiler_seen = false;
    when_adblock_ready(h.app(), [&](AppServices&) { ready = true; });
    // The compiler process may start and exit between polls, so its sighting is latched; the long
    // limit covers converting and compiling both full lists.
    ASSERT_TRUE(pump_until(
        [&] {
            compiler_seen = compiler_seen || !filter_compilers().empty();
            return ready;
        },
        std::chrono::seconds(570)));
    EXPECT_TRUE(compiler_seen);
    // Waits for the compiler process to exit before the filter is used.
    EXPECT_TRUE(pump_until([] { return filter_compilers().empty(); }));
    Json status = adblock_status(h.app());
    ASSERT_EQ(status["state"], "ready") << to_compact(status);
    EXPECT_GT(status["rules"].get<uint64_t>(), 100000u);
    // The rule count must be large enough to show the real lists went in and no larger than
    // WebKit's limit.
    EXPECT_LE(status["rules"].get<uint64_t>(), webkit_rule_limit);
    std::string fingerprint = lists_fingerprint(*built_in_rules());
    // The rule count is recorded on the pool for blocking work.
    fs::path record = h.data_dir() / "adblock" / (stored_filter_name(fingerprint) + ".rules");
    // The record's content must equal the compact rule count; it is polled because it is written
    // in the background.
    EXPECT_TRUE(pump_until([&] { return read_file_if_exists(record) == to_compact(status["rules"]); }));

    auto open = [&](const std::string& label) {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = server.base_url() + "page.html";
        apply_adblock(h.app(), spec);
        // apply_adblock sets a content filter only while blocking is enabled; the returned flag
        // lets each case check which branch it took.
        bool filtered = spec.content_filter.has_value();
        h.app().web_views().create(std::move(spec));
        EXPECT_TRUE(h.wait_for_js(label, loaded));
        return filtered;
    };

    // Blocking on: the ad is never requested, the page and its logo are.
    EXPECT_TRUE(open("col-on"));
    EXPECT_EQ(h.eval("col-on", "results.ad"), "false");
    EXPECT_EQ(h.eval("col-on", "results.logo"), "true");
    // The server's request counts show what WebKit actually asked for: zero means the ad was
    // blocked before any request.
    EXPECT_EQ(server.count("/ads/banners/x.gif"), 0u);
    EXPECT_EQ(server.count("/page.html"), 1u);

    // Blocking off: a new view loads unfiltered and the ad is served.
    h.app().state<AdblockState>().enabled = false;
    EXPECT_FALSE(open("col-off"));
    EXPECT_EQ(h.eval("col-off", "results.ad"), "true");
    // The new view fetched the ad, while the filtered view's earlier load still counts zero.
    EXPECT_EQ(server.count("/ads/banners/x.gif"), 1u);

    // The filter comes off an open view and goes back on, each from the next load.
    auto reload = [&](const std::string& label) {
        // Clearing results makes `loaded` false until the reload reports again; the comma
        // expression gives the eval a plain value of 0.
        h.eval(label, "window.results = null, 0");
        h.app().web_views().reload(label);
        EXPECT_TRUE(h.wait_for_js(label, loaded));
    };
    h.app().web_views().set_content_filter("col-on", std::nullopt);
    reload("col-on");
    // The reload without a filter fetched the ad, taking the count from 1 to 2.
    EXPECT_EQ(server.count("/ads/banners/x.gif"), 2u);
    h.app().web_views().set_content_filter("col-on", stored_filter_name(fingerprint));
    reload("col-on");
    EXPECT_EQ(h.eval("col-on", "results.ad"), "false");
    // Still 2: once the stored filter is set again, the next load blocks the ad.
    EXPECT_EQ(server.count("/ads/banners/x.gif"), 2u);
    // A filter name that is not in the store is refused with an Error.
    EXPECT_THROW(h.app().web_views().set_content_filter("col-on", "tessaline-adblock-unknown"), Error);
}

// Both real lists converted, once: WebKit's compile of them takes seconds.
const std::string& real_rules() {
    // Function-local static: the conversion runs on first use and later tests reuse the same text.
    static const std::string json = convert_filter_lists(*built_in_rules()).value().json;
    return json;
}

struct Compile {
    // Empty until the done callback runs; the tests poll has_value.
    std::optional<Result<void>> outcome;
    platform::ContentFilters::Done done() {
        // The callback captures `this`, so each Compile must outlive its compile or load.
        return [this](Result<void> r) { outcome = std::move(r); };
    }
};

TEST(AdblockEngine, ACompilerThatFailsIsKilledOrHangsFailsTheCompile) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        std::string rules;
        int signal;  // sent to the compiler once it runs; 0 for none
        std::chrono::milliseconds limit;
        std::string error;
    };
    std::vector<Case> cases = {
        {"WebKit refuses the rules", R"([{"trigger":{"url-filter":".*"},"action":{"type":"no-such-action"}}])", 0,
         platform::gtk::filter_compile_limit, "WebKit refused them: "},
        {"killed", real_rules(), SIGKILL, platform::gtk::filter_compile_limit,
         "the compiler process was killed by signal 9 (Killed)"},
        {"hangs", real_rules(), SIGSTOP, 2s, "the compiler process did not finish within 2 s"},
    };
    GuiHarness h;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own filters object with the case's time limit, but all cases share
        // one store path and entry name.
        platform::gtk::GtkContentFilters filters(h.desktop(), c.limit);
        std::string store = (h.data_dir() / "store").string();
        Compile compile;
        filters.compile(store, "entry", c.rules, compile.done());
        if (c.signal) {
            std::vector<pid_t> compilers;
            // Waits for the compiler to appear, then signals that single process.
            ASSERT_TRUE(pump_until([&] { return !(compilers = filter_compilers()).empty(); }));
            ASSERT_EQ(compilers.size(), 1u);
            kill(compilers[0], c.signal);
        }
        ASSERT_TRUE(pump_until([&] { return compile.outcome.has_value(); }, 300s));
        EXPECT_FALSE(compile.outcome->ok());
        EXPECT_THAT(compile.outcome->error(), ::testing::HasSubstr(c.error));
        EXPECT_TRUE(pump_until([] { return filter_compilers().empty(); }));
        // Nothing half written stands for a compiled filter.
        Compile load;
        // Loading the entry must fail, so no failed compile, in this case or an earlier one,
        // leaves a usable filter.
        filters.load(store, "entry", load.done());
        ASSERT_TRUE(pump_until([&] { return load.outcome.has_value(); }));
        EXPECT_FALSE(load.outcome->ok());
    }
}

TEST(AdblockEngine, ANewerCompileOfAnEntryEndsTheRunningOne) {
    GuiHarness h;
    platform::gtk::GtkContentFilters filters(h.desktop());
    std::string store = (h.data_dir() / "store").string();
    Compile older, newer;
    filters.compile(store, "entry", real_rules(), older.done());
    std::set<pid_t> seen;
    // The largest number of compilers seen running at one poll.
    size_t most = 0;
    auto look = [&] {
        auto compilers = filter_compilers();
        seen.insert(compilers.begin(), compilers.end());
        most = std::max(most, compilers.size());
    };
    ASSERT_TRUE(pump_until([&] {
        look();
        return !seen.empty();
    }));
    // The second compile of the same entry starts while the first compiler is running.
    filters.compile(store, "entry", real_rules(), newer.done());
    ASSERT_TRUE(pump_until(
        [&] {
            look();
            return older.outcome && newer.outcome;
        },
        std::chrono::seconds(300)));
    // One writer of the entry at a time, the newer one last; both hear its outcome.
    EXPECT_EQ(most, 1u);
    // Two distinct process ids show both compilers ran, one after the other, given at most one at
    // a time.
    EXPECT_EQ(seen.size(), 2u);
    // The older request also reports success, receiving the newer compile's outcome.
    EXPECT_TRUE(older.outcome->ok()) << older.outcome->error();
    EXPECT_TRUE(newer.outcome->ok()) << newer.outcome->error();
    // A compiled filter named "entry" is now held by the desktop.
    EXPECT_NE(h.desktop().content_filter("entry"), nullptr);
}

}  // namespace
}  // namespace tessaline::testing
