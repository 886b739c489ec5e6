#include "platform/gtk/gtk_print.hpp"

#include <cstdint>

#include "lib/log.hpp"
#include "platform/gtk/gtk_user_input.hpp"

namespace tessaline::platform::gtk {
namespace {

// WebKit's transient user activation lasts 5 s after a press or key: what a page may do for a
// click (open a popup, go fullscreen) it may do that long after it.
constexpr int64_t user_activation_us = 5'000'000;

constexpr const char* printed_key = "tessaline-printed-for";

const char* name_of(WebKitWebView* view) {
    const char* name = gtk_widget_get_name(GTK_WIDGET(view));
    return name ? name : "a page";
}

// Outside input: the page decides when it prints. A print dialog is a window on the desktop,
// modal over the whole program while it is up, so only the user's own action may open one.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer in_sight) {
    auto* printed_for = static_cast<uint64_t*>(g_object_get_data(G_OBJECT(view), printed_key));
    UserInput input = last_user_input(view);
    bool asked = in_sight && had_user_input_within(view, user_activation_us) && input.serial != *printed_for;
    if (!asked) {
        log::info(log::lib, "{}: refused a print that no click or key asked for", name_of(view));
        return TRUE;
    }
    *printed_for = input.serial;
    log::info(log::lib, "{}: the user's action prints; the print dialog opens", name_of(view));
    // The engine's own dialog, attached to the view's window.
    return FALSE;
}

}  // namespace

void follow_print_requests(WebKitWebView* view, bool in_sight) {
    g_object_set_data_full(G_OBJECT(view), printed_key, new uint64_t(0),
                           [](gpointer p) { delete static_cast<uint64_t*>(p); });
    g_signal_connect(view, "print", G_CALLBACK(on_print), GINT_TO_POINTER(in_sight ? 1 : 0));
}

}  // namespace tessaline::platform::gtk
