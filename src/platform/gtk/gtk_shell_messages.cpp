// Small commands travel as script messages with a reply: one hop to this process and one back,
// without building a fetch's request and response on either side. Raw request bodies (staged
// media) keep the scheme.
#include <optional>
#include <string>

#include "lib/config.hpp"
#include "lib/log.hpp"
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* handler_name = "tessaline";

// A string property of the message, or nothing when it is missing or not a string.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    g_object_unref(value);
    return out;
}

// Both are referenced until the reply is sent; the context makes the reply's value.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void send_reply(PendingReply pending, const CommandReply& answer) {
    switch (answer.kind) {
        case CommandReply::Kind::json: {
            JSCValue* value = jsc_value_new_string(pending.context, answer.json_text.c_str());
            webkit_script_message_reply_return_value(pending.reply, value);
            g_object_unref(value);
            break;
        }
        case CommandReply::Kind::bytes: {
            // A reply cannot carry a typed array, so raw answers go as base64 text.
            gchar* text = g_base64_encode(answer.bytes.data(), answer.bytes.size());
            JSCValue* object = jsc_value_new_object(pending.context, nullptr, nullptr);
            JSCValue* value = jsc_value_new_string(pending.context, text);
            jsc_value_object_set_property(object, "base64", value);
            webkit_script_message_reply_return_value(pending.reply, object);
            g_object_unref(value);
            g_object_unref(object);
            g_free(text);
            break;
        }
        case CommandReply::Kind::error:
            webkit_script_message_reply_return_error_message(pending.reply, answer.error.c_str());
            break;
    }
}

void release(PendingReply pending) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& desktop = *static_cast<GtkDesktop*>(data);
    auto command = string_property(message, "command");
    auto args = string_property(message, "args");
    if (!command || !args) {
        webkit_script_message_reply_return_error_message(reply, "a command message needs `command` and `args` texts");
        return TRUE;
    }
    if (!shell_may_command(desktop, desktop.shell_view(), *command)) {
        webkit_script_message_reply_return_error_message(reply, command_refused_text(*command).c_str());
        return TRUE;
    }
    if (!desktop.first_command_seen()) log::debug(log::lib, "shell: first command {}", *command);

    CommandRequest request;
    request.name = *command;
    request.webview_label = "shell";
    request.payload = JsonBody{std::move(*args)};
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    const auto& handler = desktop.command_handler();
    bool taken = handler && handler(std::move(request), [&desktop, pending](CommandReply answer) {
                     // Answers come from worker threads; the reply is sent on the main thread. Once
                     // the event loop has ended the post is refused and the reply is left as it
                     // is: the process is ending, and WebKit's objects stay on the main thread.
                     desktop.main_thread().post([pending, answer = std::move(answer)] {
                         send_reply(pending, answer);
                         release(pending);
                     });
                 });
    if (!taken) {
        webkit_script_message_reply_return_error_message(reply, command_not_found_text(*command).c_str());
        release(pending);
    }
    return TRUE;
}

}  // namespace

void register_shell_messages(GtkDesktop& desktop, WebKitUserContentManager* manager) {
    std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &desktop);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
}

}  // namespace tessaline::platform::gtk
