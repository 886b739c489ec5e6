#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "gui/gui_harness.hpp"
#include "platform/gtk/gtk_main_thread.hpp"

// Jobs handed to the GLib main loop for later.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Fires once the loop is past `delay`: a plain source of the same context, as a yardstick.
void after(std::chrono::milliseconds delay, bool& fired) {
    g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
}

TEST(GtkMainThreadTimers, ADelayedJobRunsOnTheMainThreadOnceItsTimeHasPassed) {
    platform::gtk::GtkMainThread main;
    struct Ran {
        std::string name;
        bool on_main;
        bool in_time;  // not before its delay had passed
    };
    std::vector<Ran> ran;
    auto job = [&](std::string name, std::chrono::milliseconds delay) {
        return [&, name, delay, posted = g_get_monotonic_time()] {
            ran.push_back({name, main.is_current(), g_get_monotonic_time() - posted >= delay.count() * 1000});
        };
    };
    ASSERT_TRUE(main.post_after(100ms, job("delayed", 100ms)));
    std::thread([&] { EXPECT_TRUE(main.post_after(50ms, job("from a worker", 50ms))); }).join();
    // Queued before either fell due, so it runs first.
    ASSERT_TRUE(main.post(job("queued", 0ms)));
    ASSERT_TRUE(pump_until([&] { return ran.size() == 3; }));
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].name, "queued");
    for (auto& r : ran) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.on_main);
        EXPECT_TRUE(r.in_time);
    }
}

TEST(GtkMainThreadTimers, AJobThatFallsDueWhileTheMainThreadIsClosedIsDropped) {
    platform::gtk::GtkMainThread main;
    bool ran = false;
    ASSERT_TRUE(main.post_after(20ms, [&] { ran = true; }));
    main.close();
    EXPECT_FALSE(main.post_after(0ms, [&] { ran = true; }));
    bool past = false;
    after(100ms, past);
    ASSERT_TRUE(pump_until([&] { return past; }));
    main.reopen();
    // Whatever was queued runs before this.
    bool next = false;
    ASSERT_TRUE(main.post([&] { next = true; }));
    ASSERT_TRUE(pump_until([&] { return next; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessaline::testing
