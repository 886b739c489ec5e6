/*
 * Runs a script in a WebKit view and blocks until it answers, by spinning a nested GMainLoop on
 * the default context that the reply callback or a 120-second timeout quits. The result is the
 * script's value as JSON text, or "null" when it gave no value, could not be turned into JSON, or
 * time ran out.
 */
#pragma once
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tessaline::bench {

// Runs `body` as an async function in the page (it may await) and turns the main loop until it
// has answered; the answer as JSON text.
inline std::string call_in_page(WebKitWebView* view, const std::string& body) {
    // Lives on this stack frame and the reply callback writes into it; the loop has no context of
    // its own, so while it runs, other sources on the default context are dispatched too.
    struct Pending {
        std::optional<std::string> out;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    } pending;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
            // A failed call or a value with no JSON form still stores "null", so out being set
            // always means the reply came.
            char* json = v ? jsc_value_to_json(v, 0) : nullptr;
            p->out = json ? json : "null";
            if (error) std::fprintf(stderr, "page script failed: %s\n", error->message);
            g_free(json);
            if (error) g_error_free(error);
            if (v) g_object_unref(v);
            g_main_loop_quit(p->loop);
        },
        &pending);
    guint timeout = g_timeout_add_seconds(
        120, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        pending.loop);
    g_main_loop_run(pending.loop);
    // When the reply came first, the timeout is still queued and must be removed here; when the
    // timeout fired, it already removed itself by returning G_SOURCE_REMOVE, so it is not removed
    // again.
    if (pending.out) g_source_remove(timeout);
    g_main_loop_unref(pending.loop);
    return pending.out.value_or("null");
}

}  // namespace tessaline::bench
