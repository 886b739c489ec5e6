#pragma once
#include <gtk/gtk.h>

namespace tessaline::platform::gtk {

// The layer over the shell page that holds the child web views, as a pass-through overlay child
// of the window: it takes the pointer only where one of its views is in sight, and the shell gets
// it everywhere else.
//
// GDK hands the pointer on from a pass-through window to its children in its own coordinates, so
// a view placed away from its corner would be searched for its inner windows (the engine's dialogs
// over a page) that far off, and their buttons would never get a click. So the layer has a window
// of its own at that corner, which is no pass-through: its input region is the views' boxes.
GtkWidget* new_view_layer();

// Puts `view` into the layer at (x, y), in the layer's coordinates; the input region follows it
// wherever it moves or is sized, and leaves it when it is hidden or taken out.
void put_in_view_layer(GtkWidget* layer, GtkWidget* view, int x, int y);

}  // namespace tessaline::platform::gtk
