#pragma once
#include <webkit2/webkit2.h>

namespace tessaline::platform::gtk {

// A network's page never writes a file: the program has no place for a download and asks no
// question, so every download of the network pages' contexts and views is refused and logged,
// and their context menus offer none.

// Cancels every download of the context's pages as it starts (a `download` link, one a page's
// script starts, one the engine's default policy would start).
void refuse_downloads(WebKitWebContext* context);

// Keeps the view's responses from turning into downloads (an attachment, a type the engine
// cannot show, in the page or in a frame): they are ignored and the page stays as it was. It
// decides the responses that the view's decide-policy handlers connected before it leave
// undecided (a navigation policy first sends the addresses it refuses to the browser). Also
// keeps the download and save items out of the view's context menus.
void keep_downloads_out(WebKitWebView* view);

// Takes the download and save items out of `menu` and its submenus.
void remove_download_items(WebKitContextMenu* menu);

}  // namespace tessaline::platform::gtk
