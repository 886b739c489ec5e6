#pragma once
#include <webkit2/webkit2.h>

#include <chrono>

namespace tessaline::platform::gtk {

// A column view paints above the shell page and comes back into sight the moment a dialog over
// it closes. The second click of a double-click whose first closed the dialog then lands in the
// network's page, which the shell never sees: there it would open a post or like one. So the
// second press of a quick pair is dropped when the view came back between the two.

// Drops each press of the pointer's buttons on `view` that comes less than `pause` after the
// last press on `shell` before the view came back into sight (`note_view_shown`), with the
// release that ends it; a double or triple press goes with the press it completes. Scrolling,
// moves and keys pass untouched, and so does every press once the view came back without a
// click on the shell just before (a key closed the dialog).
void hold_clicks_after_shown(WebKitWebView* view, WebKitWebView* shell, std::chrono::milliseconds pause);

// `view` has just come back into sight. A view without `hold_clicks_after_shown` is left alone.
void note_view_shown(WebKitWebView* view);

}  // namespace tessaline::platform::gtk
