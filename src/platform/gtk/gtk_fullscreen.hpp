#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessaline::platform::gtk {

// A page's element fullscreen (a video's, say) for a view in the window's layer over the shell,
// as a browser window shows it: the view leaves its box and covers the whole window, above the
// top bar and every other view, and the window goes fullscreen where the desktop allows it.
// Escape, the page's own exitFullscreen(), the window leaving fullscreen or the page's web process
// ending end it, with the window, the view and every other view back where they were. A view
// nobody sees (`in_sight` false: offscreen) never goes fullscreen.
void follow_fullscreen(WebKitWebView* view, bool in_sight);

// What the shell's placement asks of a view of the layer while a page there is fullscreen: the
// fullscreen view stays over the whole window and the others stay out of sight, so each wish is
// kept for the end (the view's last box, whether each view is to be seen). True when the wish
// was kept and the caller must leave the view as it is; false when it may go on (no page of the
// layer is fullscreen, or the view is another one, out of sight, whose box may change).
bool fullscreen_keeps_position(WebKitWebView* view, int x, int y);
bool fullscreen_keeps_size(WebKitWebView* view, int width, int height);
bool fullscreen_keeps_visibility(WebKitWebView* view, bool visible);

// Whether a page of the window's layer `layer` is fullscreen now, and ending it (the page is
// told, as by Escape).
bool has_fullscreen_page(GtkWidget* layer);
void end_fullscreen_page(GtkWidget* layer);

}  // namespace tessaline::platform::gtk
