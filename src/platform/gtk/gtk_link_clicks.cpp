#include "platform/gtk/gtk_link_clicks.hpp"

#include <cstdint>
#include <string>

#include "platform/gtk/gtk_user_input.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* world = "tessaline-links";
constexpr const char* handler = "tessalineLinkClick";
constexpr const char* witness_key = "tessaline-link-click";

// A trusted click event is the user's own (a pointer's or a key's on a focused link); a page's
// script can make none. Only the main frame runs it: a frame's clicks are its document's.
constexpr const char* witness_script = R"js(addEventListener("click", (event) => {
  if (!event.isTrusted) return;
  for (const node of event.composedPath()) {
    if ((node.localName === "a" || node.localName === "area") && node.hasAttribute("href")) {
      webkit.messageHandlers.tessalineLinkClick.postMessage(null);
      return;
    }
  }
}, true);)js";

// The press or key behind the last witnessed click; 0 once a navigation took it.
struct Witnessed {
    uint64_t input = 0;
};

void on_click(WebKitUserContentManager*, JSCValue*, gpointer data) {
    // The click comes right after the press or key that made it, before any other input.
    static_cast<Witnessed*>(data)->input = latest_user_input_serial();
}

}  // namespace

void witness_link_clicks(WebKitUserContentManager* manager) {
    auto* witnessed = new Witnessed;
    g_object_set_data_full(G_OBJECT(manager), witness_key, witnessed,
                           [](gpointer p) { delete static_cast<Witnessed*>(p); });
    webkit_user_content_manager_register_script_message_handler_in_world(manager, handler, world);
    g_signal_connect(manager, (std::string("script-message-received::") + handler).c_str(), G_CALLBACK(on_click),
                     witnessed);
    WebKitUserScript* script =
        webkit_user_script_new_for_world(witness_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

bool take_link_click(WebKitWebView* view) {
    // A popup shares its opener's user content, and so its witness: the click belongs to the view
    // whose last input it followed.
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    auto* witnessed = manager ? static_cast<Witnessed*>(g_object_get_data(G_OBJECT(manager), witness_key)) : nullptr;
    if (!witnessed || witnessed->input == 0) return false;
    bool own = witnessed->input == last_user_input(view).serial;
    witnessed->input = 0;
    return own;
}

}  // namespace tessaline::platform::gtk
