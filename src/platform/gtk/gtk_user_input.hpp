#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>

namespace tessaline::platform::gtk {

// The user's own presses of a pointer button and keys on a view, as they reach it. Each is an
// action of its own: what a page does in answer to one (a popup, a link out, a print) may happen
// once for it, and what a page does with none behind it is the page's alone.
struct UserInput {
    uint64_t serial = 0;  // unique in the program, growing; 0: the view has had no input yet
    int64_t at_us = 0;    // g_get_monotonic_time() when it reached the view
};

// Follows the presses and keys that reach `view` from now on. Connect it after any handler that
// drops a press before the page sees it: a dropped press is no action of the user's on the page.
void follow_user_input(WebKitWebView* view);

// The last press or key that reached `view`; a serial of 0 when none has or it is not followed.
UserInput last_user_input(WebKitWebView* view);

// The serial of the last press or key that reached any followed view.
uint64_t latest_user_input_serial();

// A serial for an action of the user's that reached no view (the pick of a menu item).
uint64_t new_user_action();

// True when the view's last input is less than `window_us` old.
bool had_user_input_within(WebKitWebView* view, int64_t window_us);

}  // namespace tessaline::platform::gtk
