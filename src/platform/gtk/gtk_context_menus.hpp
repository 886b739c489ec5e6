#pragma once

namespace tessaline::platform::gtk {

struct ChildView;

// The open items of the child's context menus ("Open Link", "Open Link in New Window" and the
// image's, video's and audio's "in New Window") act as the user's click on that address: the
// child's navigation handler judges them, as it judges the page's own links, and an address it
// allows loads in the view. An item with no web address to open, or with none a view of ours can
// show (a frame's), is taken out. For views with a navigation handler.
void act_on_context_menus(ChildView& child);

}  // namespace tessaline::platform::gtk
