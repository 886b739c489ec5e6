// A column's or the poster's page never writes a file: every kind of download, started by the
// page's script, by the user's click or by the server's answer, is refused and logged, the page
// goes on where it was, and the context menu offers nothing to save.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>

#include "columns/column_webviews.hpp"
#include "columns/navigation_policy.hpp"
#include "gui/column_site.hpp"
#include "gui/media_clips.hpp"
#include "gui/recording_web_views.hpp"
#include "gui/user_session.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// A 1x1 PNG, drawn large.
constexpr const char* pixel_png =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The page lays its targets out in bands of 100 pixels from its top: the download link, the
// picture, the video, a link out of the site to an attachment.
std::string board_page(const std::string& other_origin) {
    return std::string(R"(<!doctype html><html><body style="margin:0">
<a id="save" download="notes.txt" href="/files/notes.txt" style="display:block;height:100px">save</a>
<img id="picture" src=")") +
           pixel_png + R"(" style="display:block;width:100px;height:100px">
<video id="clip" src="/files/clip.mp4" style="display:block;width:100px;height:100px"></video>
<a id="out" href=")" +
           other_origin +
           R"(/files/report" style="display:block;height:100px">out</a>
<script>
window.mark = Math.random();
window.ticks = 0;
setInterval(() => { ticks++; }, 20);
const save = (href) => {
  const a = document.createElement('a');
  a.download = 'made.txt';
  a.href = href;
  document.body.append(a);
  a.click();
};
window.saveMade = () => save(URL.createObjectURL(new Blob(['made by the page'], { type: 'text/plain' })));
window.saveLong = () => save('data:text/plain,' + 'x'.repeat(300000));
window.frame = (src) => { const f = document.createElement('iframe'); f.src = src; document.body.append(f); };
</script></body></html>)";
}

class PageDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        site->page("/board", board_page(site->other_origin()));
        site->resource("/files/notes.txt", "notes of the page", "text/plain");
        site->resource("/files/report", "a report", "text/plain",
                       {{"Content-Disposition", "attachment; filename=\".bash_profile\""}});
        site->resource("/files/data.bin", std::string("\x00\x01\x02\x03", 4), "application/octet-stream");
        site->resource("/files/clip.mp4", media_clips().h264, "video/mp4");
        harness = std::make_unique<GuiHarness>(Config::built_in(), &browser);
        harness->open_shell();
        put_columns_on(*harness, *site, "/board");
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    std::string board() const { return site->origin() + "/board"; }

    // A column of the board, in sight at the window's (0, 44).
    std::string open_column() {
        ColumnConfig column{"downloads", Platform::x, board(), "X", "default", UserAgentMode::desktop};
        std::string label = build_column_webview(harness->app(), column);
        harness->app().web_views().set_position(label, 0, 44);
        harness->app().web_views().set_size(label, 400, 600);
        harness->app().web_views().show(label);
        return label;
    }

    // A view made as the poster makes its own: out of sight, a profile of its own, no file chooser.
    std::string open_poster_view() {
        platform::WebViewSpec spec;
        spec.label = "post-downloads";
        spec.url = board();
        spec.data_dir = (harness->data_dir() / "profiles" / "poster").string();
        spec.file_chooser = false;
        spec.host = platform::WebViewHost::offscreen;
        spec.bounds = {0, 0, 400, 600};
        spec.throttle_hidden_timers = false;
        // The poster's own rule: the network's list, and a refused address dropped.
        spec.on_navigation = [list = loopback_column_site(board()).allow_list](const platform::NavigationRequest& r) {
            return is_navigation_allowed(list, r.url);
        };
        harness->app().web_views().create(spec);
        return spec.label;
    }

    bool wait_loaded(const std::string& label) {
        // A loaded machine can take long to start the web process.
        return harness->wait_for_js(label, "document.readyState === 'complete' && window.saveMade", 60s);
    }

    // Waits for a log line that holds `part`.
    bool logged(const std::string& part) {
        return pump_until([&] {
            for (auto& line : log.take()) seen.push_back(line);
            return std::any_of(seen.begin(), seen.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
        });
    }

    void click(int button, int x, int y) {
        std::string xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(harness->desktop().window())));
        std::string command = "xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y) +
                              " click " + std::to_string(button) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The page is still the one it was, on its address, and its script still runs.
    void expect_page_goes_on(const std::string& label, const std::string& mark) {
        EXPECT_EQ(harness->app().web_views().current_url(label), board());
        EXPECT_EQ(harness->eval(label, "window.mark"), mark);
        std::string ticks = harness->eval(label, "ticks");
        EXPECT_TRUE(harness->wait_for_js(label, "ticks > " + ticks)) << "the page's script stopped";
    }

    // Each way a page can start a download, in the view `label`; `user_clicks` where the real
    // pointer can reach the view.
    void refuse_every_download(const std::string& label, bool user_clicks) {
        std::string origin = site->origin();
        struct Case {
            std::string what;
            std::string script;  // empty: the user clicks at `y` in the page
            std::string refusal;
            int y = 0;
            std::string opened = {};  // the address that goes to the browser instead
        } cases[] = {
            {"a script clicks a download link", "document.getElementById('save').click()",
             "refused a download of " + origin + "/files/notes.txt"},
            {"a script clicks a download link to a file the page made", "saveMade()",
             "refused a download of blob:" + origin + "/"},
            {"a script clicks a download link to a long data: address", "saveLong()",
             "refused a download of data:text/plain," + std::string(200 - 16, 'x') + "… (300016 bytes) (pages never"},
            {"the user clicks a download link", "", "refused a download of " + origin + "/files/notes.txt", 50},
            // A link out is the user's browser's to open, whatever the file is.
            {"the user clicks a link out to an attachment", "", "", 350, site->other_origin() + "/files/report"},
            {"the page goes to an attachment", "location.href = '/files/report'",
             "refused a download of " + origin + "/files/report (an attachment)"},
            {"the page goes to a file the engine cannot show", "location.href = '/files/data.bin'",
             "refused a download of " + origin +
                 "/files/data.bin (a type the engine cannot show: application/octet-stream)"},
            {"a frame of the page loads an attachment", "frame('/files/report?frame')",
             "refused a download of " + origin + "/files/report?frame (an attachment)"},
            {"a frame of the page loads a file the engine cannot show", "frame('/files/data.bin?frame')",
             "refused a download of " + origin + "/files/data.bin?frame (a type the engine cannot show"},
        };
        ASSERT_TRUE(wait_loaded(label));
        std::string mark = harness->eval(label, "window.mark");
        auto before = files_of_the_user();
        for (const auto& c : cases) {
            if (c.script.empty() && !user_clicks) continue;
            SCOPED_TRACE(label + ": " + c.what);
            seen.clear();
            size_t opened = browser.opened().size();
            if (c.script.empty()) click(1, 100, 44 + c.y);
            else harness->eval(label, c.script + "; 0");
            if (!c.refusal.empty()) {
                EXPECT_TRUE(logged(label + ": " + c.refusal)) << "no refusal logged";
            }
            if (!c.opened.empty()) {
                EXPECT_TRUE(pump_until([&] { return browser.opened().size() > opened; })) << "nothing opened";
                EXPECT_EQ(browser.opened().back(), c.opened);
            }
            expect_page_goes_on(label, mark);
            EXPECT_EQ(new_files(before), std::vector<std::string>{});
        }
    }

    std::unique_ptr<LoopbackSite> site;
    RecordingBrowser browser;
    std::unique_ptr<GuiHarness> harness;
    LogCapture log;
    std::vector<std::string> seen;
};

TEST_F(PageDownloads, AColumnPageNeverWritesAFile) { refuse_every_download(open_column(), true); }

TEST_F(PageDownloads, ThePostersPageNeverWritesAFile) { refuse_every_download(open_poster_view(), false); }

// The menu of a right click, read as the engine hands it to the window; the menu is not shown.
struct MenuSeen {
    std::vector<std::vector<WebKitContextMenuAction>> menus;
};

gboolean read_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    std::vector<WebKitContextMenuAction> actions;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
        actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
    static_cast<MenuSeen*>(data)->menus.push_back(std::move(actions));
    return TRUE;
}

TEST_F(PageDownloads, AColumnsContextMenuOffersNothingToSave) {
    std::string label = open_column();
    ASSERT_TRUE(wait_loaded(label));
    MenuSeen seen_menus;
    g_signal_connect(harness->desktop().child_view(label), "context-menu", G_CALLBACK(read_menu), &seen_menus);
    struct Case {
        std::string what;
        int y;  // in the page
        WebKitContextMenuAction kept;
    } cases[] = {
        {"a link", 50, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
        {"a picture", 150, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
        {"a video", 250, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t menus = seen_menus.menus.size();
        click(3, 50, 44 + c.y);
        ASSERT_TRUE(pump_until([&] { return seen_menus.menus.size() > menus; })) << "no menu came";
        const auto& actions = seen_menus.menus.back();
        EXPECT_NE(std::find(actions.begin(), actions.end(), c.kept), actions.end()) << "not the menu of " << c.what;
        for (auto saving :
             {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
              WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK})
            EXPECT_EQ(std::find(actions.begin(), actions.end(), saving), actions.end()) << "offers download " << saving;
    }
}

}  // namespace
}  // namespace tessaline::testing
