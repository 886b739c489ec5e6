/*
 * Serves the tessaline scheme to WebKit: a request from any origin but the shell's gets 404, a
 * path under /ipc/ is a command, and every other path is a file of the embedded frontend. A
 * command must come from the shell view by POST. Its body is read into memory, handed to the
 * desktop's command handler as JSON text or as raw bytes with headers, and answered on the main
 * thread. A reference on the WebKit request is held from acceptance until the request is finished
 * or its reply can no longer be posted.
 */
#include <libsoup/soup.h>

#include <algorithm>

#include "lib/config.hpp"
#include "lib/log.hpp"
#include "lib/resources.hpp"
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr std::string_view ipc_prefix = "/ipc/";

// Chosen by the path's ending alone, case-sensitively: "/app.mjs" gets text/javascript, while
// "/Index.HTML" or a name without an ending gets application/octet-stream.
const char* content_type_for(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// The stream takes its own hold on `body`, so the caller still releases its own reference
// afterwards. no-store keeps the engine from reusing an earlier answer, nosniff holds it to the
// declared type, and a policy header is added only when one is given.
void finish(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
            const std::string& csp = {}) {
    gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, guint status, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish(request, status, "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
}

void serve_file(GtkDesktop& desktop, WebKitURISchemeRequest* request, std::string path) {
    if (path.empty() || path == "/") path = "/index.html";
    // Only names of the embedded page; ".." cannot reach anything since the lookup is in the
    // program's own resources, but refuse it anyway so no odd path is ever served.
    if (path.find("..") != std::string::npos) {
        finish_text(request, 404, "not found");
        return;
    }
    // Looked up under frontend/: "/app.js" becomes "frontend/app.js", and a name that is not
    // embedded gets 404.
    auto content = embedded_file("frontend" + path);
    if (!content) {
        finish_text(request, 404, "not found");
        return;
    }
    GBytes* body = g_bytes_new(content->data(), content->size());
    // Only HTML documents carry the desktop's Content-Security-Policy; scripts, styles and images
    // go without one.
    bool document = path.size() >= 5 && path.substr(path.size() - 5) == ".html";
    finish(request, 200, content_type_for(path), body, document ? desktop.content_security_policy() : std::string());
    g_bytes_unref(body);
}

// One command waiting for its body, created in handle_ipc and deleted once the body is handed on.
// sink stays null when there is no body stream.
struct PendingIpc {
    GtkDesktop* desktop;
    WebKitURISchemeRequest* request;  // referenced until answered
    std::string command;
    std::string label;
    GOutputStream* sink = nullptr;
};

// Lowers letters byte by byte, so a header name is the same key whatever case the page sent.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Takes over the request reference from handle_ipc. It is dropped after the response is finished,
// or at once when the main loop no longer accepts posts, which leaves the request unfinished.
void answer(GtkDesktop& desktop, WebKitURISchemeRequest* request, CommandReply reply) {
    // Replies come from worker threads; the request is finished on the main thread.
    bool posted = desktop.main_thread().post([request, reply = std::move(reply)]() mutable {
        switch (reply.kind) {
            case CommandReply::Kind::json: {
                // The answer's text goes to WebKit as it is, not copied.
                auto* text = new std::string(std::move(reply.json_text));
                // The free function deletes the heap string once the last reference to the bytes
                // goes, so the text lives as long as the response needs it.
                GBytes* body = g_bytes_new_with_free_func(text->data(), text->size(),
                                                          [](gpointer t) { delete static_cast<std::string*>(t); }, text);
                finish(request, 200, "application/json", body);
                g_bytes_unref(body);
                break;
            }
            case CommandReply::Kind::bytes: {
                GBytes* body = g_bytes_new(reply.bytes.data(), reply.bytes.size());
                finish(request, 200, "application/octet-stream", body);
                g_bytes_unref(body);
                break;
            }
            // A failed command answers 400 with its error as plain text, not JSON.
            case CommandReply::Kind::error: finish_text(request, 400, reply.error); break;
        }
        g_object_unref(request);
    });
    if (!posted) g_object_unref(request);
}

// The request reference passes to the reply callback, or is dropped here after a 404 when no
// handler takes the command. `pending` stays with the caller to delete.
void deliver(PendingIpc* pending, GBytes* body) {
    GtkDesktop& desktop = *pending->desktop;
    WebKitURISchemeRequest* request = pending->request;
    CommandRequest command;
    command.name = pending->command;
    command.webview_label = pending->label;

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Only the bare media type is compared, since parameters are not asked for: a body sent as
    // "application/json; charset=utf-8" still goes as JSON.
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(body ? g_bytes_get_data(body, &size) : nullptr);
    if (type && std::string_view(type) == "application/json") {
        // Read by the command's own task: this thread only hands the request over.
        command.payload = JsonBody{std::string(reinterpret_cast<const char*>(data), size)};
    } else {
        // Any other type, or none, goes as raw bytes with every header under a lowercased name; a
        // repeated header keeps the last value seen.
        RawBody raw;
        raw.bytes.assign(data, data + size);
        if (headers) {
            soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer out) {
                    (*static_cast<std::map<std::string, std::string>*>(out))[lower(name)] = value;
                },
                &raw.headers);
        }
        command.payload = std::move(raw);
    }

    const auto& handler = desktop.command_handler();
    // Copied before the command is moved into the handler, for the not-found text.
    std::string name = command.name;
    bool taken = handler && handler(std::move(command), [&desktop, request](CommandReply reply) {
                     answer(desktop, request, std::move(reply));
                 });
    if (!taken) {
        finish_text(request, 404, command_not_found_text(name));
        g_object_unref(request);
    }
}

// The body is in `pending->sink` unless `error` is set.
void body_read(PendingIpc* pending, GError* error) {
    // Nothing else will answer a body that failed to read, so the request is finished here and its
    // reference dropped.
    if (error) {
        finish_text(pending->request, 400, std::string("could not read the request body: ") + error->message);
        g_error_free(error);
        g_object_unref(pending->request);
    } else {
        // The splice closed the sink (CLOSE_TARGET), and its bytes can be stolen only once it is
        // closed.
        GBytes* body = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(pending->sink));
        deliver(pending, body);
        g_bytes_unref(body);
    }
    // Both paths end here: the sink and the pending record go, and the request reference has gone
    // to deliver or been dropped.
    g_object_unref(pending->sink);
    delete pending;
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    body_read(static_cast<PendingIpc*>(data), error);
}

void handle_ipc(GtkDesktop& desktop, WebKitURISchemeRequest* request, std::string command) {
    // Checked before any body is read, so a refused page gets 403 however large its body is.
    if (!shell_may_command(desktop, webkit_uri_scheme_request_get_web_view(request), command)) {
        finish_text(request, 403, command_refused_text(command));
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") {
        finish_text(request, 405, "commands are sent with POST");
        return;
    }
    if (!desktop.first_command_seen()) log::debug(log::lib, "shell: first command {}", command);
    // From here the request is referenced until a reply, a 404 or a read error finishes it.
    auto* pending = new PendingIpc{&desktop, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(command), "shell"};
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    // Without a body stream, no sink is made and the command is delivered at once, so only
    // `pending` needs deleting.
    if (!body) {
        deliver(pending, nullptr);
        delete pending;
        return;
    }
    pending->sink = g_memory_output_stream_new_resizable();
    auto flags =
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET);
    if (G_IS_MEMORY_INPUT_STREAM(body)) {
        // Already in memory, so reading never blocks: taken at once, without a main-loop turn
        // for every read and write.
        GError* error = nullptr;
        g_output_stream_splice(pending->sink, body, flags, nullptr, &error);
        g_object_unref(body);
        return body_read(pending, error);
    }
    // Read the body without blocking the main loop: a large attachment takes a while.
    g_output_stream_splice_async(pending->sink, body, flags, G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
    g_object_unref(body);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Serve nothing but the shell's exact origin.
    if (!uri || !is_shell_origin(uri)) {
        finish_text(request, 404, "not found");
        return;
    }
    // A request without a path is taken as the root, which serves index.html.
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    // A prefix test: "/ipc/abc" is the command "abc", while "/ipc" without the slash is looked up
    // as a file.
    if (path.rfind(ipc_prefix, 0) == 0) {
        handle_ipc(desktop, request, path.substr(ipc_prefix.size()));
        return;
    }
    serve_file(desktop, request, path);
}

}  // namespace

bool shell_may_command(GtkDesktop& desktop, WebKitWebView* view, const std::string& command) {
    // Commands are the core's whole surface: only our own page in the `shell` view of the
    // window `main` may call them. The view must be that very object and the page it shows
    // must be on the shell's exact origin.
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    // The label is "shell" only for that very view object. Any other view asks with an empty
    // label, and command_access_allowed decides from the label and the page's address, which is
    // empty when unknown.
    bool is_shell = view && view == desktop.shell_view();
    if (command_access_allowed(is_shell ? "shell" : "", page ? page : "")) return true;
    log::warn(log::lib, "refused command {} from a page that is not the shell", command);
    return false;
}

std::string command_refused_text(const std::string& command) { return "command " + command + " not allowed"; }

void register_shell_scheme(GtkDesktop& desktop, WebKitWebContext* context) {
    // The desktop's address is the handler's data, with no destroy function, so the desktop must
    // outlive the context.
    webkit_web_context_register_uri_scheme(context, "tessaline", on_scheme_request, &desktop, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tessaline");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessaline");
}

}  // namespace tessaline::platform::gtk
