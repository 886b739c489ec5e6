#pragma once
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {

// Gives a popup's view a window of its own, transient for the main window: shown once its page is
// ready, at the size the page asked for within the screen, titled by its page. Its page's
// `window.close()` and the user's closing of the window close the child through the desktop, and
// then tell the child's `on_closed`.
void open_popup_window(GtkDesktop& desktop, ChildView& popup);

// Takes the popup's window down, with its view (GtkDesktop::close_child).
void close_popup_window(ChildView& popup);

}  // namespace tessaline::platform::gtk
