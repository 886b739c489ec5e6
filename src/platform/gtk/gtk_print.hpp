#pragma once
#include <webkit2/webkit2.h>

namespace tessaline::platform::gtk {

// A page prints only for the user. In a view the user sees, `window.print()` opens the engine's
// print dialog over the view's window when it answers the user's own press or key on the view,
// once for each and within the span the engine gives a click's user activation; a print that no
// press or key asked for opens nothing, and the page goes on at once. A view nobody sees
// (`in_sight` false: offscreen) never prints.
void follow_print_requests(WebKitWebView* view, bool in_sight);

}  // namespace tessaline::platform::gtk
