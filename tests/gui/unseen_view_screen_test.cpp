// A view nobody sees (the poster's, out of sight in a window of its own) neither prints nor
// goes fullscreen, even from a press on it: a print dialog there would wait on a window the user
// cannot see, modal over the program. A column's page may have fullscreen.
#include <gtest/gtest.h>

#include "columns/column_webviews.hpp"
#include "gui/column_site.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// On a press of the pointer the page prints, then asks for fullscreen, and keeps what came of each.
constexpr const char* page = R"(<!doctype html><html><body style="margin:0;height:100vh">
<script>
window.result = { pressed: false, printed: false, fullscreen: '' };
addEventListener('mousedown', () => {
  result.pressed = true;
  print();
  result.printed = true;
  if (!document.body.requestFullscreen) {
    result.fullscreen = 'not offered';
    return;
  }
  document.body.requestFullscreen().then(() => { result.fullscreen = 'in'; }, (e) => { result.fullscreen = e.name; });
});
</script></body></html>)";

class UnseenViewScreen : public ::testing::Test {
protected:
    void SetUp() override {
        site = std::make_unique<LoopbackSite>();
        site->page("/page", page);
        harness = std::make_unique<GuiHarness>();
        harness->open_shell();
        put_columns_on(*harness, *site, "/page");
    }

    void TearDown() override {
        harness.reset();
        site.reset();
    }

    std::string open_column() {
        ColumnConfig column{"screen", Platform::x, site->origin() + "/page", "X", "default", UserAgentMode::desktop};
        return build_column_webview(harness->app(), column);
    }

    // Made as the poster makes its view: out of sight, no file chooser.
    std::string open_poster_view() {
        platform::WebViewSpec spec;
        spec.label = "post-screen";
        spec.url = site->origin() + "/page";
        spec.data_dir = (harness->data_dir() / "profiles" / "poster").string();
        spec.file_chooser = false;
        spec.host = platform::WebViewHost::offscreen;
        spec.bounds = {0, 0, 400, 600};
        spec.throttle_hidden_timers = false;
        harness->app().web_views().create(spec);
        return spec.label;
    }

    // A press and release of the first button in the middle of the view, handed to it as the
    // desktop hands one: nobody can point at an offscreen view.
    void press(const std::string& label) {
        GtkWidget* view = GTK_WIDGET(harness->desktop().child_view(label));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = 200;
            event->button.y = 300;
            event->button.button = 1;
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_widget_event(view, event);
            gdk_event_free(event);
        }
    }

    LogCapture log;
    std::unique_ptr<LoopbackSite> site;
    std::unique_ptr<GuiHarness> harness;
};

TEST_F(UnseenViewScreen, NeitherPrintsNorGoesFullscreen) {
    std::string column = open_column();
    std::string poster = open_poster_view();
    for (const auto& label : {column, poster})
        ASSERT_TRUE(harness->wait_for_js(label, "document.readyState === 'complete' && !!window.result", 60s)) << label;
    // The column's page may ask for fullscreen; the poster's is told it cannot.
    EXPECT_EQ(harness->eval(column, "document.fullscreenEnabled === true"), "true");
    EXPECT_EQ(harness->eval(poster, "document.fullscreenEnabled === true"), "false");

    press(poster);
    ASSERT_TRUE(harness->wait_for_js(poster, "result.pressed && result.printed && result.fullscreen !== ''"))
        << harness->eval(poster, "result");
    EXPECT_NE(harness->eval(poster, "result.fullscreen"), "\"in\"");
    bool refused = false;
    for (const auto& line : log.take()) refused |= line.find("post-screen: refused a print") != std::string::npos;
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tessaline::testing
