/*
 * Checks the shell's web view end to end through a GuiHarness. Each fixture test starts with a
 * fresh harness and two registered commands: "echo" counts its calls and answers with its `value`
 * argument, and "bytes" answers with raw bytes. The fixture then opens the shell and waits for the
 * page to mark itself ready. Tests drive the page with eval and wait_for_js, and `outcome` turns a
 * promise's settlement into one text to compare. The last test does without the fixture and runs
 * the desktop's own loop to check how closing the window ends it.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "gui/gui_harness.hpp"
#include "gui/program_process.hpp"

namespace tessaline::testing {
namespace {

class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<GuiHarness>();
        // The count goes up before answering, so a refusal test can show the handler was never
        // reached. The identity converter passes `value` through as JSON, and a call without it
        // fails with the invalid-args text checked below.
        harness->app().commands().add("echo", {"value"}, [this](AppServices&, const CommandArgs& args) -> CommandResult {
            ++echo_calls;
            return Json{{"echo", args.get("value", [](const Json& v) { return v; })}};
        });
        // Answers with Bytes rather than Json, which covers the ends of the byte range plus a
        // quote and a newline; the page sees these as 34 and 10.
        harness->app().commands().add("bytes", {}, [](AppServices&, const CommandArgs&) -> CommandResult {
            return Bytes{0, 1, 127, 128, 255, '"', '\n'};
        });
        harness->open_shell();
        ASSERT_TRUE(harness->wait_for_js("shell", "document.documentElement.dataset.ready === 'true'"));
    }
    // Runs `promise` in `view` and gives what `on_value` or `on_error` made of its outcome.
    std::string outcome(const std::string& view, const std::string& promise, const std::string& on_value = "v => 'OK'",
                        const std::string& on_error = "e => String(e)") {
        // Clearing __answer first keeps an earlier answer from being read. Both handlers store
        // into __answer, so a rejection comes back as text rather than a hang. The trailing "; 0"
        // makes eval return a plain number instead of the promise.
        harness->eval(view, "window.__answer = null; (" + promise + ").then(" + on_value + ", " + on_error +
                                ").then(a => window.__answer = a); 0");
        EXPECT_TRUE(harness->wait_for_js(view, "window.__answer !== null"));
        // Eval answers with JSON text, so a string result arrives quoted, e.g. "\"OK\"".
        return harness->eval(view, "window.__answer");
    }
    std::unique_ptr<GuiHarness> harness;
    std::atomic<int> echo_calls{0};
};

TEST_F(ShellWindow, OpensAtItsSizeAndCannotShrinkBelowTheMinimum) {
    GtkWidget* window = harness->desktop().window();
    // The allocation is only set once the loop has run, so pump until the width shows before
    // reading either size.
    pump_until([&] { return gtk_widget_get_allocated_width(window) == 1440; });
    EXPECT_EQ(gtk_widget_get_allocated_width(window), 1440);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), 900);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Tessaline");
    // The 300x200 request is below the minimum; after 300 ms of pumping the allocation must still
    // be at least 720x480.
    gtk_window_resize(GTK_WINDOW(window), 300, 200);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_GE(gtk_widget_get_allocated_width(window), 720);
    EXPECT_GE(gtk_widget_get_allocated_height(window), 480);
    // The shell follows the window.
    GtkWidget* shell = GTK_WIDGET(harness->desktop().shell_view());
    EXPECT_EQ(gtk_widget_get_allocated_width(shell), gtk_widget_get_allocated_width(window));
}

TEST_F(ShellWindow, PageComesFromItsOwnOriginUnderThePolicy) {
    EXPECT_EQ(harness->eval("shell", "location.href"), "\"tessaline://localhost/\"");
    // An inline script is refused by the policy.
    harness->eval("shell",
                  "window.__inline = false; const s = document.createElement('script');"
                  "s.textContent = 'window.__inline = true'; document.head.append(s); 0");
    // The element is appended, but its text never runs, so the flag stays false; eval of a string
    // is refused too and caught as 'refused'.
    EXPECT_EQ(harness->eval("shell", "window.__inline"), "false");
    EXPECT_EQ(harness->eval("shell", "(() => { try { return eval('1 + 1'); } catch (e) { return 'refused'; } })()"),
              "\"refused\"");
}

TEST_F(ShellWindow, ObjectPrototypeIsFrozenBeforePageScripts) {
    EXPECT_EQ(harness->eval("shell", "Object.isFrozen(Object.prototype)"), "true");
    // Strict mode makes a write to a frozen object throw instead of failing silently.
    EXPECT_EQ(harness->eval("shell", "(() => { 'use strict'; try { Object.prototype.x = 1; return 'changed'; } "
                                     "catch (e) { return 'refused'; } })()"),
              "\"refused\"");
}

TEST_F(ShellWindow, CommandsAnswerThroughTheBridge) {
    // The value holds a quote, "</script>" and U+2028, all of which break text pasted naively into
    // a script. The expected side goes through Json(...).dump() because eval returns
    // JSON.stringify's string encoded as JSON.
    EXPECT_EQ(outcome("shell", "tessaline.invoke('echo', {value: {a: 'x\"</script>\\u2028'}})", "v => JSON.stringify(v)"),
              Json(std::string("{\"echo\":{\"a\":\"x\\\"</script>\u2028\"}}")).dump());
    // Lookup is case-sensitive: 'Echo' does not match the registered 'echo'.
    EXPECT_EQ(outcome("shell", "tessaline.invoke('Echo', {value: 1})"), "\"Command Echo not found\"");
    EXPECT_EQ(outcome("shell", "tessaline.invoke('echo', {})"),
              "\"invalid args `value` for command `echo`: command echo missing required key value\"");
}

TEST_F(ShellWindow, RawAnswersArriveAsTheirBytes) {
    EXPECT_EQ(outcome("shell", "tessaline.invoke('bytes')", "v => (v instanceof Uint8Array) + ' ' + Array.from(v)"),
              "\"true 0,1,127,128,255,34,10\"");
}

// Sent past the page's bridge, straight to the engine's handler.
TEST_F(ShellWindow, MalformedCommandMessagesAreRefusedWithTheirReason) {
    // In turn: a bare string, no args, args as an object instead of text, command as a number, and
    // null. Each one gets the same message.
    const char* cases[] = {"'echo'", "{command: 'echo'}", "{command: 'echo', args: {value: 1}}",
                           "{command: 7, args: '{}'}", "null"};
    for (const char* message : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(outcome("shell", std::string("window.webkit.messageHandlers.tessaline.postMessage(") + message + ")",
                          "v => 'OK'", "e => e.message"),
                  "\"a command message needs `command` and `args` texts\"");
    }
    EXPECT_EQ(echo_calls.load(), 0);
}

TEST_F(ShellWindow, EventsReachTheShellWithTheirPayloadIntact) {
    harness->eval("shell",
                  "window.__events = []; tessaline.listen('corkboard://test', p => window.__events.push(p)); 0");
    std::string tricky = "quote\" back\\slash </script> \u2028 line";
    // Builds the payload with a quote, a backslash, "</script>" and U+2028; the text read back
    // must equal Json(tricky).dump(), which is how eval encodes that string.
    harness->app().web_views().emit_to_shell("corkboard://test", Json{{"text", tricky}}.dump());
    ASSERT_TRUE(harness->wait_for_js("shell", "window.__events.length === 1"));
    EXPECT_EQ(harness->eval("shell", "window.__events[0].text"), Json(tricky).dump());
}

TEST_F(ShellWindow, OtherViewsCannotCallCommands) {
    // A page in a column view cannot even reach the shell's scheme, let alone a command.
    platform::WebViewSpec spec;
    spec.label = "col-test";
    spec.url = "about:blank";
    spec.bounds = {0, 0, 300, 300};
    harness->app().web_views().create(spec);
    pump_until([&] { return harness->eval("col-test", "document.readyState") == "\"complete\""; });
    // The fetch must reject ('ERR') rather than resolve with an error status.
    EXPECT_EQ(outcome("col-test",
                      "fetch('tessaline://localhost/ipc/echo', {method: 'POST', headers: "
                      "{'content-type': 'application/json'}, body: '{\"value\":1}'})",
                      "v => 'OK'", "e => 'ERR'"),
              "\"ERR\"");
    // Nor has it the shell's message handler.
    EXPECT_EQ(harness->eval("col-test", "typeof window.webkit?.messageHandlers?.tessaline"), "\"undefined\"");
    // Gives any stray request time to reach the command before the count is read.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(echo_calls.load(), 0);
}

TEST_F(ShellWindow, TheShellAwayFromItsOriginCannotCallCommands) {
    // After navigation, postMessage is still callable, but the request is answered with "not
    // allowed" instead of being run.
    harness->eval("shell", "location.href = 'about:blank'; 0");
    ASSERT_TRUE(harness->wait_for_js("shell", "location.href === 'about:blank' && document.readyState === 'complete'"));
    EXPECT_EQ(outcome("shell",
                      "window.webkit.messageHandlers.tessaline.postMessage({command: 'echo', args: '{\"value\":1}'})",
                      "v => 'OK'", "e => e.message"),
              "\"command echo not allowed\"");
    EXPECT_EQ(echo_calls.load(), 0);
}

// Closed as a window manager closes it, while the loop runs as the program runs it.
TEST(ShellWindowClose, EndsTheLoopWithTheWindowLeftAsItIs) {
    GuiHarness harness;
    auto& desktop = harness.desktop();
    bool shell_disposed = false;
    // Everything happens inside the loop's start callback. If sending the close fails, quit(1)
    // ends the loop with a nonzero code and the test fails instead of hanging.
    int code = desktop.run([&] {
        platform::ShellSettings settings = shell_settings(harness.app());
        settings.shell_url = "about:blank";
        desktop.create_main_window(settings);
        // The weak reference sets the flag if the shell's view is finalized, so the checks below
        // can tell whether it outlived the loop.
        g_object_weak_ref(
            G_OBJECT(desktop.shell_view()), [](gpointer disposed, GObject*) { *static_cast<bool*>(disposed) = true; },
            &shell_disposed);
        // The X server knows the window before another connection sends it the close.
        gdk_display_sync(gdk_display_get_default());
        if (!close_window(std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(desktop.window()))))) desktop.quit(1);
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(desktop.window(), nullptr) << "the window was destroyed on the way out";
    EXPECT_FALSE(shell_disposed) << "the shell's web view was disposed of on the way out";
}

}  // namespace
}  // namespace tessaline::testing
