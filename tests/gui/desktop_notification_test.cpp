// The notification after a finished post reaches the desktop's notification service: a
// recording daemon on the test's private D-Bus session.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>

#include "gui/gui_harness.hpp"
#include "gui/poster_engine.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// Debian's python3-dbusmock: a notification daemon on the session bus that records every call,
// with the capabilities given (empty: the template's own, which read markup in bodies).
class RecordingDaemon {
public:
    // Any ASSERT here returns only from start, so callers check HasFatalFailure afterwards; the
    // daemon counts as started only once the notifications name has an owner, polled for up to 20
    // seconds.
    void start(const std::string& capabilities = "") {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(m_bus) << (error ? error->message : "no session bus");
        // The capabilities go into the JSON verbatim, as in {"capabilities": "body actions"}; an
        // empty string passes {} so the template's defaults apply.
        std::string parameters = capabilities.empty() ? "{}" : "{\"capabilities\": \"" + capabilities + "\"}";
        m_daemon = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "/usr/bin/python3", "-m", "dbusmock", "--template",
                                    "notification_daemon", "--parameters", parameters.c_str(), nullptr);
        ASSERT_TRUE(m_daemon) << (error ? error->message : "dbusmock");
        ASSERT_TRUE(pump_until([&] { return name_has_owner(); }, 20s)) << "the recording daemon did not start";
    }

    // Each handle is cleared after release, so a second call, such as from the destructor after an
    // explicit stop, does nothing; waiting for the name to lose its owner keeps a following start
    // from seeing the old daemon's name.
    void stop() {
        if (m_daemon) {
            g_subprocess_force_exit(m_daemon);
            g_subprocess_wait(m_daemon, nullptr, nullptr);
            g_object_unref(m_daemon);
            m_daemon = nullptr;
            pump_until([&] { return !name_has_owner(); }, 10s);
        }
        if (m_bus) g_object_unref(m_bus);
        m_bus = nullptr;
    }

    ~RecordingDaemon() { stop(); }

    bool name_has_owner() {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", notifications_name), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // A failed or timed-out call counts as not owned, so the polling loops simply try again.
        if (!reply) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    struct Call {
        std::string summary, body;
        std::string desktop_entry;  // the hint, "" without it
    };
    // Every Notify call the daemon has seen, in order.
    std::vector<Call> notify_calls() {
        GError* error = nullptr;
        // The mock interface answers with every recorded Notify call as a timestamp and its
        // arguments, each wrapped in a variant.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, notifications_name, notifications_path,
                                                      "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                                      g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        std::vector<Call> out;
        EXPECT_TRUE(reply) << (error ? error->message : "");
        if (!reply) return out;
        GVariantIter* calls = nullptr;
        g_variant_get(reply, "(a(tav))", &calls);
        guint64 when = 0;
        GVariantIter* args = nullptr;
        // g_variant_iter_loop frees the previous round's values itself, so args and arg need no
        // unref here; only the outer iterator and the reply are freed after the loop.
        while (g_variant_iter_loop(calls, "(tav)", &when, &args)) {
            std::vector<std::string> texts;
            std::string entry;
            GVariant* arg = nullptr;
            while (g_variant_iter_loop(args, "v", &arg)) {
                if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) texts.push_back(g_variant_get_string(arg, nullptr));
                // Of Notify's arguments only the hints are a string-keyed dictionary; entry stays
                // empty when they hold no desktop-entry.
                if (g_variant_is_of_type(arg, G_VARIANT_TYPE_VARDICT)) {
                    const char* value = nullptr;
                    if (g_variant_lookup(arg, "desktop-entry", "&s", &value)) entry = value;
                }
            }
            // app_name, app_icon, summary, body: the strings of a Notify call, in order.
            if (texts.size() >= 4) out.push_back({texts[2], texts[3], entry});
        }
        g_variant_iter_free(calls);
        g_variant_unref(reply);
        return out;
    }

private:
    GDBusConnection* m_bus = nullptr;
    GSubprocess* m_daemon = nullptr;
};

class PosterNotifiesTheDesktop : public PosterOnTheEngine {
protected:
    // Set in the constructor, so the flag is in place before any SetUp runs.
    PosterNotifiesTheDesktop() { m_desktop_notifications = true; }

    // The daemon comes up before the base fixture; after a fatal failure in start the base SetUp
    // is skipped.
    void SetUp() override {
        daemon.start();
        if (HasFatalFailure()) return;
        PosterOnTheEngine::SetUp();
    }

    // The engine goes down while the daemon still owns its name, and only then is the daemon
    // stopped.
    void TearDown() override {
        PosterOnTheEngine::TearDown();
        daemon.stop();
    }

    std::vector<RecordingDaemon::Call> notify_calls() { return daemon.notify_calls(); }

    RecordingDaemon daemon;
};

TEST_F(PosterNotifiesTheDesktop, OneFinishedPostOneNotification) {
    start_scheduler_now();
    // The lead is 28 code points; with 70 é the text has 98, and the expected body keeps 28 + 62 =
    // 90 before the ellipsis.
    const std::string lead = "Posted from the scheduler — ";  // 28 code points
    std::string text = lead, expected = lead;
    for (int i = 0; i < 70; ++i) text += "é";
    for (int i = 0; i < 62; ++i) expected += "é";
    expected += "…";  // 90 code points, then the ellipsis
    ScheduledPost post = send({Platform::x, "default", UserAgentMode::desktop}, text, {});
    ASSERT_EQ(post.status, PostStatus::done);
    std::vector<RecordingDaemon::Call> calls;
    // After the first call appears, half a second more and a fresh read would catch a late second
    // notification, making the count 2.
    EXPECT_TRUE(pump_until([&] { return !(calls = notify_calls()).empty(); }, 10s));
    pump_for(500ms);
    calls = notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Posted to X");
    EXPECT_EQ(calls[0].body, expected);
}

}  // namespace
}  // namespace tessaline::testing

namespace tessaline::testing {
namespace {

// A post's text is the user's, never markup: a daemon that reads markup in bodies gets it
// escaped; one that shows bodies as they are gets it unchanged. The title is never markup. The
// desktop entry named is the program's application id, as its window's and its .desktop file's.
TEST(DesktopNotifier, BodiesArePlainText) {
    // The deleter clears the default application before releasing it, so no default outlives the
    // test.
    std::unique_ptr<GApplication, void (*)(GApplication*)> app(
        g_application_new("com.hadrow.tessaline", G_APPLICATION_DEFAULT_FLAGS), [](GApplication* a) {
            g_application_set_default(nullptr);
            g_object_unref(a);
        });
    g_application_set_default(app.get());
    // Tags, an ampersand, both quote kinds and an already escaped entity: escaping turns the final
    // &amp; into &amp;amp;.
    const std::string body = "Launch <b>today</b> & <a href=\"https://example.org\">link</a> 'q' \"dq\" &amp;";
    struct Case {
        std::string capabilities;
        std::string body;
    } cases[] = {
        {"", "Launch &lt;b&gt;today&lt;/b&gt; &amp; &lt;a href=&quot;https://example.org&quot;&gt;link&lt;/a&gt; "
             "&apos;q&apos; &quot;dq&quot; &amp;amp;"},
        {"body actions", body},
    };
    // One notifier serves both cases while each case gets a fresh daemon; "body actions" lacks
    // body markup, so that daemon gets the body unchanged.
    auto notifier = platform::gtk::make_notifier();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.empty() ? "body-markup" : c.capabilities);
        RecordingDaemon daemon;
        daemon.start(c.capabilities);
        if (HasFatalFailure()) return;
        // The title holds & and < too, yet every case expects it back exactly as given.
        notifier->notify("Posted to X & <Threads>", body);
        std::vector<RecordingDaemon::Call> calls;
        EXPECT_TRUE(pump_until([&] { return !(calls = daemon.notify_calls()).empty(); }, 10s));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].summary, "Posted to X & <Threads>");
        EXPECT_EQ(calls[0].body, c.body);
        EXPECT_EQ(calls[0].desktop_entry, "com.hadrow.tessaline");
        // Stopped within the iteration so the next case's daemon starts with the name free.
        daemon.stop();
    }
}

}  // namespace
}  // namespace tessaline::testing
