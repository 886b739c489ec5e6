#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/run.hpp"
#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"
#include "gui/shell_program.hpp"
#include "platform/command_registry.hpp"

// The real shell page over real column views, driven through the X server as a user drives it:
// after each event, every column view that is shown must cover the viewport box that the page
// lays out for it, to the pixel, and must never have come on screen at another size first.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The fixture network's page fills its view with one colour, so that a screenshot shows where
// the page is drawn.
constexpr Rgb page_fill{0x2e, 0x7d, 0x5b};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

std::string text(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// Every box the page reported for each column view, by label, in the order the core received
// them.
using Reports = std::map<std::string, std::vector<Rect>>;

// What a column view went through since the last check: each time it was shown, the box the
// page had reported for it then, and its place when it was first drawn on the window after.
struct ViewWatch {
    const Reports* reports = nullptr;
    std::string label;
    GtkWidget* view = nullptr;
    bool awaiting_draw = false;
    // The reports from the one in force when the view was shown on.
    size_t shown_from = 0;
    std::vector<std::string> faults;

    const std::vector<Rect>& boxes() const {
        static const std::vector<Rect> none;
        auto it = reports->find(label);
        return it == reports->end() ? none : it->second;
    }
};

Rect window_rect(GtkWidget* widget, GtkWidget* window) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
    return {x, y, a.width, a.height};
}

class ColumnBoxes : public ::testing::TestWithParam<int> {
protected:
    int scale = GetParam();

    void SetUp() override {
        // GDK reads the scale when it opens the display, which the harness does.
        ASSERT_EQ(gdk_display_get_default(), nullptr) << "each scale needs a process of its own";
        setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        site = std::make_unique<LoopbackSite>();
        site->page("/feed",
                   "<!doctype html><body style='margin:0'><div style='position:fixed;inset:0;background:#2e7d5b'>"
                   "</div></body>");
        harness = std::make_unique<GuiHarness>();
        put_columns_on(*harness, *site, "/feed");
        App& app = harness->app();
        {
            auto board = app.state<CorkboardState>().board.lock();
            board->column_width = 420;
            const std::pair<Platform, const char*> columns[] = {
                {Platform::x, "X"},           {Platform::threads, "Threads"},     {Platform::facebook, "Facebook"},
                {Platform::x, "Second X"},    {Platform::linkedin, "LinkedIn"},   {Platform::instagram, "Instagram"},
                {Platform::tiktok, "TikTok"},
            };
            int n = 0;
            for (auto [platform, title] : columns) {
                std::string id = "c" + std::to_string(n++);
                board->columns.push_back({id, platform, "", title, "default", UserAgentMode::desktop});
            }
        }
        // The boxes the page reports, as they reach the core.
        harness->desktop().set_command_handler([this](CommandRequest request, Resolver resolve) {
            if (request.name == "set_column_bounds") note_report(std::get<JsonBody>(request.payload).text);
            return dispatch_command(harness->app(), std::move(request), std::move(resolve));
        });
        platform::ShellSettings settings = shell_settings(app);
        // At scale 2 the window is kept within the screen (1920 x 1080), so that it can be
        // clicked and photographed.
        if (scale == 2) settings.width = 940, settings.height = 520;
        harness->desktop().create_main_window(settings);
        window = harness->desktop().window();
        ASSERT_EQ(gtk_widget_get_scale_factor(window), scale);
        ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(harness->desktop().shell_view()); }));
        restore_column_webviews(app);
        ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('#corkboard > .column').length === 7"));
        ASSERT_TRUE(harness->wait_for_js("shell", "document.documentElement.dataset.ready === 'true'", 30s));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 0; }));
        xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
        fs::create_directories(artifacts);
        // New views are followed from the loop's next turns on, before the page places them.
        watch_views();
        poll = g_timeout_add(5, +[](gpointer self) -> gboolean {
            static_cast<ColumnBoxes*>(self)->watch_views();
            return G_SOURCE_CONTINUE;
        }, this);
    }

    void TearDown() override {
        if (poll) g_source_remove(poll);
        harness.reset();
        site.reset();
    }

    void note_report(const std::string& args) {
        Json parsed = Json::parse(args);
        for (auto& e : parsed.at("bounds"))
            reports[column_label(e.at("id"))].push_back(
                {e.at("x").get<int>(), e.at("y").get<int>(), e.at("width").get<int>(), e.at("height").get<int>()});
    }

    // Follows every column view there is, new ones too.
    void watch_views() {
        for (auto& label : harness->desktop().child_labels()) {
            GtkWidget* view = GTK_WIDGET(harness->desktop().child_view(label));
            if (auto it = watches.find(label); it != watches.end() && it->second->view == view) continue;
            auto watch = std::make_unique<ViewWatch>();
            watch->reports = &reports;
            watch->label = label;
            watch->view = view;
            g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget*, gpointer w) {
                                 auto* watch = static_cast<ViewWatch*>(w);
                                 watch->awaiting_draw = true;
                                 size_t reported = watch->boxes().size();
                                 watch->shown_from = reported == 0 ? 0 : reported - 1;
                             }),
                             watch.get());
            g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer w) -> gboolean {
                                 auto* watch = static_cast<ViewWatch*>(w);
                                 if (!watch->awaiting_draw) return FALSE;
                                 GtkWidget* top = gtk_widget_get_toplevel(widget);
                                 Rect r = window_rect(widget, top);
                                 // Outside the window nothing of it reaches the screen.
                                 bool on_window = r.x + r.width > 0 && r.y + r.height > 0 &&
                                                  r.x < gtk_widget_get_allocated_width(top) &&
                                                  r.y < gtk_widget_get_allocated_height(top);
                                 if (!on_window) return FALSE;
                                 watch->awaiting_draw = false;
                                 // The box it was shown for, or one the page reported since (the
                                 // board may be scrolling); never one from before.
                                 const std::vector<Rect>& boxes = watch->boxes();
                                 auto since = boxes.begin() +
                                              static_cast<std::ptrdiff_t>(std::min(watch->shown_from, boxes.size()));
                                 if (std::find(since, boxes.end(), r) != boxes.end()) return FALSE;
                                 std::string seen;
                                 for (auto it = since; it != boxes.end(); ++it) seen += " " + text(*it);
                                 watch->faults.push_back(
                                     watch->label + " first drawn at " + text(r) +
                                     ", reported from its show on:" + (seen.empty() ? std::string(" nothing") : seen));
                                 return FALSE;
                             }),
                             watch.get());
            watches[label] = std::move(watch);
        }
    }

    struct PageBox {
        std::string id;
        Rect box;
        bool visible = false;
    };
    // The viewport boxes as the page measures them for its reports.
    std::vector<PageBox> page_boxes() {
        std::string json = harness->eval("shell", R"((() => {
            const board = document.getElementById('corkboard').getBoundingClientRect();
            return [...document.querySelectorAll('#corkboard > .column')].map((s) => {
                const b = s.querySelector('[data-role="viewport"]').getBoundingClientRect();
                const visible = !s.classList.contains('is-frozen') && !s.classList.contains('is-dragging') &&
                    b.width > 0 && b.height > 0 && b.right > board.left && b.left < board.right;
                return [s.dataset.id, Math.round(b.left), Math.round(b.top), Math.round(b.width),
                        Math.round(b.height), visible];
            });
        })())");
        std::vector<PageBox> out;
        for (auto& e : Json::parse(json))
            out.push_back({e[0], {e[1].get<int>(), e[2].get<int>(), e[3].get<int>(), e[4].get<int>()}, e[5].get<bool>()});
        return out;
    }

    GtkWidget* view(const std::string& id) {
        platform::gtk::ChildView* child = harness->desktop().find_child(column_label(id));
        return child ? GTK_WIDGET(child->view) : nullptr;
    }
    bool shown(GtkWidget* v) { return v && gtk_widget_get_visible(v) && gtk_widget_get_mapped(v); }

    // Where the views stand against the boxes: one line per column that is wrong, none when all
    // are right. `content` also asks each shown page for its size and looks at the screen.
    std::vector<std::string> faults(const std::vector<PageBox>& boxes, bool content) {
        std::vector<std::string> out;
        std::optional<Screen> screen;
        if (content) screen.emplace();
        for (auto& b : boxes) {
            GtkWidget* v = view(b.id);
            std::string name = b.id + " (box " + text(b.box) + ")";
            if (!v) {
                out.push_back(name + ": no view");
                continue;
            }
            if (!b.visible) {
                if (shown(v)) out.push_back(name + ": shown, though out of view at " + text(window_rect(v, window)));
                continue;
            }
            if (!shown(v)) {
                out.push_back(name + ": hidden");
                continue;
            }
            Rect r = window_rect(v, window);
            if (r != b.box) {
                int rw = 0, rh = 0;
                gtk_widget_get_size_request(v, &rw, &rh);
                out.push_back(name + ": view " + text(r) + " asked " + std::to_string(rw) + "x" + std::to_string(rh));
            }
            if (!content) continue;
            Json inner = Json::parse(harness->eval(column_label(b.id), "[innerWidth, innerHeight]"));
            if (inner[0] != b.box.width || inner[1] != b.box.height)
                out.push_back(name + ": page " + inner[0].dump() + "x" + inner[1].dump());
            // The page covers the box up to its corners, in physical pixels of the screen.
            const int s = scale;
            auto px = [&](int x, int y) { return screen->at(x * s, y * s); };
            const int left = std::max(b.box.x, 0), right = std::min(b.box.x + b.box.width, screen_width()) - 1;
            const int top = b.box.y, bottom = b.box.y + b.box.height - 1;
            if (left + 4 > right) continue;
            for (auto [x, y] : {std::pair{left + 2, top + 2}, {right - 2, top + 2}, {left + 2, bottom - 2},
                                {right - 2, bottom - 2}})
                if (!near(px(x, y), page_fill, 12)) {
                    Rgb c = px(x, y);
                    std::ostringstream o;
                    o << name << ": at " << x << "," << y << " the screen shows " << c.r << "," << c.g << "," << c.b;
                    out.push_back(o.str());
                    break;
                }
        }
        return out;
    }
    int screen_width() { return gtk_widget_get_allocated_width(window); }

    // Waits for the board and the views to settle after an event, then checks them; a screenshot
    // of the state goes to the artifacts.
    void check(const std::string& event) {
        SCOPED_TRACE(event);
        // The pointer leaves the window, and no tooltip stands over a column.
        xdotool("mousemove 1919 1079");
        watch_views();
        std::vector<PageBox> boxes;
        std::vector<std::string> found;
        // Settled: the page's boxes stay put, and every view matches them on the widgets.
        bool settled = pump_until(
            [&] {
                auto now = page_boxes();
                bool steady = now.size() == boxes.size() &&
                              std::equal(now.begin(), now.end(), boxes.begin(), [](auto& a, auto& b) {
                                  return a.id == b.id && a.box == b.box && a.visible == b.visible;
                              });
                boxes = std::move(now);
                if (!steady) {
                    pump_for(50ms);
                    return false;
                }
                return faults(boxes, false).empty();
            },
            10s);
        // WebKit draws the page at its new size a little later than GTK lays the view out.
        if (settled) settled = pump_until([&] { return faults(boxes, true).empty(); }, 10s);
        found = faults(boxes, true);
        char name[96];
        std::snprintf(name, sizeof name, "column_boxes_scale%d_%02d_", scale, ++step);
        Screen().save(artifacts / (name + file_name(event) + ".png"));

        int on = 0;
        for (auto& b : boxes) on += b.visible;
        // Each time a view came on screen, its first frame stood where the page had put it.
        for (auto& [_, w] : watches) {
            found.insert(found.end(), w->faults.begin(), w->faults.end());
            w->faults.clear();
        }
        std::cout << "[boxes] scale " << scale << " | " << event << " | " << on << " shown | "
                  << (found.empty() ? "all exact" : std::to_string(found.size()) + " wrong") << "\n";
        for (auto& f : found) std::cout << "[boxes]     " << f << "\n";
        EXPECT_TRUE(found.empty()) << event;
    }
    static std::string file_name(const std::string& event) {
        std::string out;
        for (char c : event) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return out;
    }

    void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        pump_for(200ms);
    }
    // Without a window manager the keyboard goes to the window under the pointer: the pointer
    // goes to the top bar's upper edge first, where nothing shows a tooltip.
    void key(const std::string& keys) {
        xdotool(at(gtk_widget_get_allocated_width(window) / 2, 2) + " key " + keys);
    }
    // Page (CSS) pixels to the screen's pixels, inside the window.
    std::string at(int x, int y) {
        return "mousemove --window " + xid + " " + std::to_string(x * scale) + " " + std::to_string(y * scale);
    }
    std::pair<int, int> centre(const std::string& selector) {
        Json xy = Json::parse(harness->eval(
            "shell", "(() => { const r = document.querySelector(" + Json(selector).dump() +
                         ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                         "Math.round(r.top + r.height / 2)]; })()"));
        return {xy[0].get<int>(), xy[1].get<int>()};
    }
    void click(const std::string& selector) {
        auto [x, y] = centre(selector);
        xdotool(at(x, y) + " click 1");
    }
    void resize(int width, int height) {
        gtk_window_resize(GTK_WINDOW(window), width, height);
        ASSERT_TRUE(pump_until([&] {
            return gtk_widget_get_allocated_width(window) == width && gtk_widget_get_allocated_height(window) == height;
        }));
    }
    // Waits until a smooth scroll of the board has come to its end.
    void settle_scroll() {
        std::string last;
        pump_until([&] {
            std::string now = shell("document.getElementById('corkboard').scrollLeft");
            bool still = now == last;
            last = now;
            pump_for(100ms);
            return still;
        });
    }
    std::string shell(const std::string& script) { return harness->eval("shell", script); }

    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
    GtkWidget* window = nullptr;
    std::string xid;
    Reports reports;
    std::map<std::string, std::unique_ptr<ViewWatch>> watches;
    fs::path artifacts = fs::path(TESSALINE_ARTIFACTS_DIR);
    int step = 0;
    guint poll = 0;
};

TEST_P(ColumnBoxes, EveryShownViewCoversItsBox) {
    // The page paints each column once it has loaded.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(harness->wait_for_js("col-c" + std::to_string(i), "document.readyState === 'complete'", 30s));
    check("start with columns out of view");

    click(".tab[data-id='c6']");
    check("tab click on the last column");

    key("shift+Left");
    key("shift+Left");
    check("Shift+Left twice");

    // The scroll bar: a press on the track left of the thumb, then the thumb dragged to the end.
    auto [track_x, track_y] = centre("[data-role='track']");
    xdotool(at(40, track_y) + " click 1");
    check("scroll bar track press");
    auto [thumb_x, thumb_y] = centre("[data-role='thumb']");
    xdotool(at(thumb_x, thumb_y) + " mousedown 1");
    xdotool(at(thumb_x + 200, thumb_y));
    xdotool(at(track_x * 2 + 40, thumb_y) + " mouseup 1");
    check("scroll bar thumb dragged to the end");
    key("Home");
    check("scroll bar Home");

    // The width, from the keyboard on the slider (a click on its label gives it the keyboard).
    click(".topbar__width > span");
    ASSERT_EQ(shell("document.activeElement.id"), "\"column-width\"");
    auto width = [&] { return std::stoi(Json::parse(shell("document.getElementById('column-width').value")).get<std::string>()); };
    for (int i = 0; i < 30 && width() < 530; ++i) {
        int before = width();
        key("Right");
        pump_until([&] { return width() != before; }, 3s);
    }
    ASSERT_EQ(width(), 530);
    check("width 420 to 530");
    click(".tab[data-id='c5']");
    check("width 530, tab click");

    const int small_w = 720, small_h = 480;
    const int big_w = scale == 1 ? 1920 : 960, big_h = scale == 1 ? 1040 : 540;
    resize(small_w, small_h);
    check("window at its minimum");
    resize(big_w, big_h);
    check("window grown");
    resize(scale == 1 ? 1440 : 940, scale == 1 ? 900 : 520);
    check("window back");

    // An update offered while columns are out of view; the board shrinks under the banner.
    harness->app().web_views().emit_to_shell("corkboard://update", R"({"phase":"available","currentVersion":"1.0.1",
        "version":"1.1.0","notes":null,"date":null,"downloaded":0,"total":null,"message":"","checkedAt":null,
        "manual":false,"skipped":false,"releasesUrl":""})");
    ASSERT_TRUE(harness->wait_for_js("shell", "!document.getElementById('updatebar').hidden", 5s));
    check("update banner shown");
    click(".tab[data-id='c0']");
    check("update banner shown, tab click");
    click("#updatebar-later");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('updatebar').hidden", 5s));
    check("update banner closed");

    // A dialog hides the views; the board scrolls meanwhile.
    key("ctrl+shift+n");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('compose-dialog').open", 5s));
    key("shift+Right");
    key("shift+Right");
    key("shift+Right");
    pump_for(1s);
    key("Escape");
    ASSERT_TRUE(harness->wait_for_js("shell", "!document.getElementById('compose-dialog').open", 5s));
    check("compose dialog closed after a scroll");

    // A column added with the mouse: the top bar's button, then the dialog's default button.
    click("#add-column");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('add-dialog').open", 5s));
    key("Return");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('#corkboard > .column').length === 8", 10s));
    check("column added");

    // The first column's tab dragged to the end of the tab strip.
    auto [tab_x, tab_y] = centre(".tab[data-id='c0']");
    auto [last_x, last_y] = centre(".tabs .tab:last-child");
    xdotool(at(tab_x, tab_y) + " mousedown 1");
    for (int x = tab_x + 20; x < last_x + 40; x += 80) xdotool(at(x, tab_y));
    xdotool(at(last_x + 40, last_y) + " mouseup 1");
    ASSERT_TRUE(harness->wait_for_js(
        "shell", "[...document.querySelectorAll('#corkboard > .column')].pop().dataset.id === 'c0'", 10s));
    check("column moved to the end");

    // The first column on the board removed through its header's button.
    std::string first = Json::parse(shell("document.querySelector('#corkboard > .column').dataset.id")).get<std::string>();
    click(".tab[data-id='" + first + "']");
    settle_scroll();
    click("#corkboard > .column[data-id='" + first + "'] [data-action='remove']");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.getElementById('remove-dialog').open", 5s));
    click("#remove-confirm");
    ASSERT_TRUE(harness->wait_for_js("shell", "document.querySelectorAll('#corkboard > .column').length === 7", 10s));
    check("column removed");
}

INSTANTIATE_TEST_SUITE_P(Scale, ColumnBoxes, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "x" + std::to_string(info.param); });

}  // namespace
}  // namespace tessaline::testing
