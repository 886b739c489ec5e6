/*
 * Stamps each single button press and each key press on a followed view with the monotonic time
 * and a serial from one counter shared by every view. The stamp lives on the view and is freed
 * with it. new_user_action draws from the same counter, so serials order presses and actions
 * across views.
 */
#include "platform/gtk/gtk_user_input.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* user_input_key = "tessaline-user-input";

// Main thread only, as every widget's events are.
uint64_t next_serial = 0;

gboolean on_input(GtkWidget*, GdkEvent* event, gpointer data) {
    // A double press follows the single press that began it: one action.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
        auto* input = static_cast<UserInput*>(data);
        input->serial = ++next_serial;
        input->at_us = g_get_monotonic_time();
    }
    return FALSE;
}

}  // namespace

void follow_user_input(WebKitWebView* view) {
    // Following a view twice would connect its handlers twice, so the first attachment stays.
    if (g_object_get_data(G_OBJECT(view), user_input_key)) return;
    auto* input = new UserInput;
    g_object_set_data_full(G_OBJECT(view), user_input_key, input,
                           [](gpointer p) { delete static_cast<UserInput*>(p); });
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), input);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), input);
}

UserInput last_user_input(WebKitWebView* view) {
    auto* input = view ? static_cast<UserInput*>(g_object_get_data(G_OBJECT(view), user_input_key)) : nullptr;
    return input ? *input : UserInput{};
}

uint64_t latest_user_input_serial() { return next_serial; }

uint64_t new_user_action() { return ++next_serial; }

bool had_user_input_within(WebKitWebView* view, int64_t window_us) {
    UserInput input = last_user_input(view);
    // The counter is bumped before use, so serial 0 marks a view with no press yet. With window_us
    // 500000, a press 0.3 s ago counts and one 0.6 s ago does not.
    return input.serial != 0 && g_get_monotonic_time() - input.at_us < window_us;
}

}  // namespace tessaline::platform::gtk
