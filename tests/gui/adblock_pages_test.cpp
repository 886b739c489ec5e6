// Small filter lists compiled by the real engine, on a loopback https site with two hosts:
// "localhost" (the site the lists name) and "127.0.0.1" (any other site).
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "gui/gui_harness.hpp"
#include "gui/loopback_site.hpp"
#include "lib/files.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline::testing {
namespace {

const char* const page = R"html(<!doctype html><title>page</title>
<div id="generic" class="banner-ad">generic</div>
<div id="specific" class="promo">specific</div>
<img src="/ads/banners/x.gif"><img src="/img/logo.gif">)html";

// What a page shows: is each element displayed?
const char* const shown = "JSON.stringify(['generic', 'specific'].map(id => "
                          "getComputedStyle(document.getElementById(id)).display !== 'none'))";

// The fixture page itself, not the blank document before it.
const char* const page_loaded = "document.readyState === 'complete' && !!document.getElementById('specific')";

class AdblockPages : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        for (auto path : {"/page", "/other", "/ads/banners/x.gif", "/img/logo.gif"}) site->page(path, page);
        h.desktop().on_context_created([this](WebKitWebContext* context) { site->trust(G_OBJECT(context)); });
        platform::ShellSettings shell;
        shell.shell_url = "about:blank";
        h.desktop().create_main_window(shell);
    }
    void TearDown() override {
        release_converter();
        // A held or running conversion reports before the App goes away.
        EXPECT_TRUE(pump_until([&] { return !adblock_compiling(h.app()); }, std::chrono::seconds(60)));
        for (auto& label : h.app().web_views().labels()) h.app().web_views().close(label);
    }

    void use_list(const std::string& easylist) {
        auto rules = std::make_shared<RulesSnapshot>(*built_in_rules());
        rules->version += 1;
        rules->files["adblock/easylist.txt"] = std::make_shared<const std::string>(easylist);
        rules->files["adblock/easyprivacy.txt"] = std::make_shared<const std::string>("");
        set_active_rules(h.app(), rules);
    }
    void compile(const std::string& easylist) {
        use_list(easylist);
        bool ready = false;
        when_adblock_ready(h.app(), [&](AppServices&) { ready = true; });
        ASSERT_TRUE(pump_until([&] { return ready; }, std::chrono::seconds(60)));
        ASSERT_EQ(adblock_status(h.app())["state"], "ready") << to_compact(adblock_status(h.app()));
    }

    // Opens a view filtered as a new column is, and waits for its page.
    void open(const std::string& label, const std::string& url) {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = url;
        apply_adblock(h.app(), spec);
        h.app().web_views().create(std::move(spec));
        ASSERT_TRUE(h.wait_for_js(label, page_loaded));
    }
    int requests(const std::string& path) {
        int n = 0;
        for (auto& r : site->requests()) n += r.path == path;
        return n;
    }
    // Asks the open page for an image and waits for the answer (a load, or the block).
    void request_image(const std::string& label, const std::string& path) {
        h.eval(label, "window.img = 'pending'; { const i = new Image(); i.onload = i.onerror = "
                      "() => { window.img = 'done'; }; i.src = '" + path + "'; } 0");
        ASSERT_TRUE(h.wait_for_js(label, "window.img === 'done'"));
    }

    // A conversion that waits until released, for a compilation that lasts as long as a test needs.
    void hold_converter() {
        {
            std::lock_guard l(m_mutex);
            m_held = true;
        }
        h.app().state<AdblockState>().data.lock()->converter = [this](const RulesSnapshot& snapshot,
                                                                       std::stop_token stop) {
            std::unique_lock l(m_mutex);
            m_cv.wait(l, [&] { return !m_held; });
            return convert_filter_lists(snapshot, stop);
        };
    }
    void release_converter() {
        {
            std::lock_guard l(m_mutex);
            m_held = false;
        }
        m_cv.notify_all();
    }

    GuiHarness h;
    std::unique_ptr<LoopbackSite> site;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
};

TEST_F(AdblockPages, PageExceptionsLeaveNetworkBlockingAlone) {
    struct Case {
        const char* exception;
        const char* shown_on_site;  // [generic, specific] on the excepted host
    } cases[] = {
        {"generichide", "[true,false]"},
        {"elemhide", "[true,true]"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.exception);
        compile("/ads/banners/*$image\n##.banner-ad\nlocalhost##.promo\n@@||localhost^$" + std::string(c.exception));
        int ads = requests("/ads/banners/x.gif"), logos = requests("/img/logo.gif");
        open("col-site", site->origin() + "/page");
        EXPECT_EQ(h.eval("col-site", shown), "\"" + std::string(c.shown_on_site) + "\"");
        open("col-other", site->other_origin() + "/other");
        EXPECT_EQ(h.eval("col-other", shown), R"("[false,true]")");
        // The ad is blocked on both hosts, the logo loads on both.
        EXPECT_EQ(requests("/ads/banners/x.gif"), ads);
        EXPECT_GT(requests("/img/logo.gif"), logos);
        h.app().web_views().close("col-site");
        h.app().web_views().close("col-other");
    }
}

TEST_F(AdblockPages, LinesWebKitWouldRefuseCostOnlyThemselves) {
    compile("/?fr/\n/(https?:\\./\n/ad)/\n/[b-a]/\n/[a-\\d]/\n/a**/\n/ads/banners/*$image\n"
            "##.promo:frob(x)\n##.banner-ad\n##:has(.a:has(.b))\nlocalhost##.promo");
    open("col-site", site->origin() + "/page");
    EXPECT_EQ(h.eval("col-site", shown), R"("[false,false]")");
    EXPECT_EQ(requests("/ads/banners/x.gif"), 0);
    EXPECT_EQ(requests("/img/logo.gif"), 1);
}

TEST_F(AdblockPages, AnOlderConvertersStoredFilterIsReplacedAtStart) {
    use_list("/ads/banners/*$image");
    std::string fp = lists_fingerprint(*current_rules(h.app()));
    fs::path folder = h.data_dir() / "adblock";
    fs::create_directories(folder);
    // What an older converter stored for the same lists, under the name without a revision.
    bool stored = false;
    h.app().content_filters().compile(folder.string(), fp,
                                      R"([{"trigger":{"url-filter":"/img/"},"action":{"type":"block"}}])",
                                      [&](Result<void> compiled) {
                                          EXPECT_EQ(compiled.error(), "");
                                          EXPECT_TRUE(compiled.ok());
                                          stored = true;
                                      });
    ASSERT_TRUE(pump_until([&] { return stored; }));
    write_file(folder / (fp + ".rules"), "1");

    compile("/ads/banners/*$image");
    EXPECT_EQ(adblock_status(h.app())["rules"], 3);  // converted: the block and the page undo, not the stale record
    std::vector<std::string> ids;
    bool listed = false;
    ASSERT_TRUE(pump_until([&] {
        h.app().content_filters().list(folder.string(), [&](Result<std::vector<std::string>> found) {
            if (found.ok()) ids = std::move(found.value());
            listed = true;
        });
        pump_until([&] { return listed; });
        listed = false;
        return ids == std::vector<std::string>{stored_filter_name(fp)};
    }));
    // The records are tidied and written on the pool for blocking work.
    EXPECT_TRUE(pump_until([&] {
        return !fs::exists(folder / (fp + ".rules")) && fs::exists(folder / (stored_filter_name(fp) + ".rules"));
    }));
    open("col-site", site->origin() + "/page");
    EXPECT_EQ(requests("/ads/banners/x.gif"), 0);
    EXPECT_EQ(requests("/img/logo.gif"), 1);
}

// A column is built as `add_column` builds it: on a thread of the command pool, its view
// created on the main thread, which turns meanwhile.
TEST_F(AdblockPages, AColumnWaitsForTheFirstCompileAndLoadsAtOnceDuringARefresh) {
    h.app().state<CorkboardState>().site_provider = [this](Platform) {
        return loopback_column_site(site->origin() + "/page");
    };
    auto add_column = [&](const std::string& id, const std::string& path) {
        ColumnConfig column{id, Platform::x, site->origin() + path, "X", "default", UserAgentMode::desktop};
        auto made = std::async(std::launch::async, [&] { build_column_webview(h.app(), column); });
        ASSERT_TRUE(pump_until([&] { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        made.get();
    };

    // No filter yet: the first compilation holds the column's page.
    use_list("/ads/one/*");
    hold_converter();
    bool ready = false;
    when_adblock_ready(h.app(), [&](AppServices&) { ready = true; });
    add_column("open", "/page");
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(requests("/page"), 0);
    release_converter();
    ASSERT_TRUE(pump_until([&] { return ready; }, std::chrono::seconds(60)));
    ASSERT_TRUE(h.wait_for_js("col-open", page_loaded));
    request_image("col-open", "/ads/one/a.gif");
    request_image("col-open", "/ads/two/a.gif");
    EXPECT_EQ(requests("/ads/one/a.gif"), 0);
    EXPECT_EQ(requests("/ads/two/a.gif"), 1);

    // A refresh brings lists that block the other address; its compilation is held. A column
    // added meanwhile loads at once, filtered as the open one still is.
    hold_converter();
    use_list("/ads/two/*");
    reconcile_adblock(h.app());
    ASSERT_TRUE(adblock_compiling(h.app()));
    add_column("new", "/other");
    ASSERT_TRUE(h.wait_for_js("col-new", page_loaded));
    EXPECT_TRUE(adblock_compiling(h.app()));
    request_image("col-new", "/ads/one/c.gif");
    request_image("col-new", "/ads/two/c.gif");
    EXPECT_EQ(requests("/ads/one/c.gif"), 0);
    EXPECT_EQ(requests("/ads/two/c.gif"), 1);

    release_converter();
    ASSERT_TRUE(pump_until([&] { return !adblock_compiling(h.app()); }, std::chrono::seconds(60)));
    EXPECT_EQ(requests("/other"), 1);
    // No reload and no restart: both pages' next requests meet the new filter.
    for (auto label : {"col-open", "col-new"}) {
        SCOPED_TRACE(label);
        std::string one = std::string("/ads/one/") + label + ".gif", two = std::string("/ads/two/") + label + ".gif";
        request_image(label, one);
        request_image(label, two);
        EXPECT_EQ(requests(one), 1);
        EXPECT_EQ(requests(two), 0);
    }
}

}  // namespace
}  // namespace tessaline::testing
