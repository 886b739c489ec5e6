#pragma once
// The bare engine's own upload of a file such as the poster hands a site: a page in a plain
// WebKitGTK view builds a File from 1 MiB Blobs, as the poster script does, and sends it with
// fetch to a server, as the fixture composer does after Post. No program, poster script or
// composer takes part: what is left is the floor the engine sets for any post of that file.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "bench/main_loop.hpp"
#include "bench/timing.hpp"
#include "gui/loopback_site.hpp"

namespace tessaline::bench {

struct EngineUpload {
    double seconds = -1;  // from the fetch to the server's answer; negative when it failed
    double head = -1;     // from a small request made just before it until the upload's head came
    double body = -1;     // from the head until the server had the whole body
};

// The upload of `mebibytes` MiB; failed when the page failed or the server did not get every byte.
inline EngineUpload engine_upload(testing::LoopbackSite& site, uint64_t mebibytes) {
    site.page("/_bench/blank", "<!doctype html><title>upload</title>");
    site.page("/_bench/mark", "");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    site.trust(G_OBJECT(context));
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_ref_sink(view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (site.origin() + "/_bench/blank").c_str());
    EngineUpload upload;
    if (pump_until([&] { return loaded; })) {
        // The pieces are made before the clock starts: only the upload is timed.
        const char* body = R"(
            const pieces = [];
            for (let i = 0; i < count; i++) {
              const bytes = new Uint8Array(1048576);
              for (let j = 0; j < bytes.length; j += 4096) bytes[j] = i;
              pieces.push(new Blob([bytes]));
            }
            const file = new File(pieces, "clip.mp4", { type: "video/mp4" });
            await fetch("/_bench/mark");
            const start = performance.now();
            const answer = await fetch("/_kit/upload", { method: "POST", body: file });
            return answer.ok ? performance.now() - start : -1;)";
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "count", "d", static_cast<double>(mebibytes));
        struct Answer {
            bool done = false;
            double ms = -1;
        } answer;
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(view), body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                            result, nullptr)) {
                    if (jsc_value_is_number(value)) a->ms = jsc_value_to_double(value);
                    g_object_unref(value);
                }
                a->done = true;
            },
            &answer);
        if (pump_until([&] { return answer.done; }, std::chrono::seconds(600)) && answer.ms >= 0) {
            uint64_t bytes = 0;
            Clock::time_point mark, head, body;
            for (auto& r : site.requests()) {
                if (r.path == "/_bench/mark") mark = r.at;
                if (r.path == "/_kit/upload") bytes = r.body_bytes, head = r.at, body = r.read;
            }
            if (bytes == mebibytes * 1'048'576) {
                upload.seconds = answer.ms / 1000;
                upload.head = std::chrono::duration<double>(head - mark).count();
                upload.body = std::chrono::duration<double>(body - head).count();
            }
        }
    }
    gtk_widget_destroy(view);
    g_object_unref(view);
    g_object_unref(context);
    g_object_unref(data);
    return upload;
}

}  // namespace tessaline::bench
