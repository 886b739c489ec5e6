#pragma once
#include <webkit2/webkit2.h>

namespace tessaline::platform::gtk {

// WebKitGTK asks about a navigation before it loads anything but does not say which frame
// navigates, so a web address is judged once the main frame's response shows it; by then the
// column has requested a link out that only the browser should. A user's click on a link of the
// main frame is told apart by a script of the program's own script world there, which the
// network's page can neither see nor imitate: its navigation can be decided when it is asked.

// Watches the main frame of every page of the views that use `manager` for the user's clicks on
// links. Before any page loads.
void witness_link_clicks(WebKitUserContentManager* manager);

// True, once, when the engine asks about the navigation of the user's last click on a link of the
// main frame of `view`'s page: the last press or key on `view` was that click.
bool take_link_click(WebKitWebView* view);

}  // namespace tessaline::platform::gtk
