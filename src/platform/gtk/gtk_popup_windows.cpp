/*
 * Gives a popup's view a toplevel window of its own. open_popup_window builds the window and
 * connects the view's and window's signals with the ChildView's address as data; ready-to-show
 * sizes and shows it, the title follows the page, and the page's close or the window's delete
 * schedule a close through the desktop. close_popup_window undoes this.
 */
#include "platform/gtk/gtk_popup_windows.hpp"

#include <algorithm>

namespace tessaline::platform::gtk {
namespace {

// What a page gets that asks for no size.
constexpr int default_width = 500;
constexpr int default_height = 600;

// Later, on the main thread: the engine or GTK is still inside a handler of the view or its window.
void close_by_itself(ChildView& popup) {
    // Captures the desktop and label, not the ChildView, and finds the child again when the job
    // runs; a child already closed by then is left alone.
    popup.desktop->main_thread().post([desktop = popup.desktop, label = popup.label] {
        ChildView* found = desktop->find_child(label);
        if (!found) return;
        // Taken out first, so the callback is called from this local copy once close_child has
        // finished with the child.
        auto closed = std::move(found->on_closed);
        desktop->close_child(label);
        if (closed) closed();
    });
}

// The work area of the monitor the main window is on, else of the first one.
GdkRectangle work_area(GtkDesktop& desktop) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* main = desktop.window() ? gtk_widget_get_window(desktop.window()) : nullptr;
    GdkMonitor* monitor = main ? gdk_display_get_monitor_at_window(display, main) : nullptr;
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    // Used as it stands when no monitor is found at all.
    GdkRectangle area{0, 0, default_width, default_height};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* popup = static_cast<ChildView*>(data);
    GdkRectangle asked{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    GdkRectangle area = work_area(*popup->desktop);
    // A side asked as 0 or less takes the default, then is clamped to the work area and kept at
    // least 1: 2000 wide on a 1920 area gives 1920.
    int width = std::clamp(asked.width > 0 ? asked.width : default_width, 1, std::max(area.width, 1));
    int height = std::clamp(asked.height > 0 ? asked.height : default_height, 1, std::max(area.height, 1));
    gtk_window_set_default_size(GTK_WINDOW(popup->window), width, height);
    gtk_widget_show_all(popup->window);
    gtk_window_present(GTK_WINDOW(popup->window));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* popup = static_cast<ChildView*>(data);
    const char* title = webkit_web_view_get_title(view);
    // A missing or empty page title falls back to the program's.
    gtk_window_set_title(GTK_WINDOW(popup->window), title && *title ? title : program_title);
}

void on_page_close(WebKitWebView*, gpointer data) { close_by_itself(*static_cast<ChildView*>(data)); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    close_by_itself(*static_cast<ChildView*>(data));
    // TRUE keeps GTK from destroying the window now; the scheduled close takes it down.
    return TRUE;
}

}  // namespace

void open_popup_window(GtkDesktop& desktop, ChildView& popup) {
    popup.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(popup.window), program_title);
    gtk_window_set_icon_name(GTK_WINDOW(popup.window), "com.hadrow.tessaline");
    if (desktop.window()) gtk_window_set_transient_for(GTK_WINDOW(popup.window), GTK_WINDOW(desktop.window()));
    gtk_window_set_position(GTK_WINDOW(popup.window), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(popup.window), TRUE);
    gtk_container_add(GTK_CONTAINER(popup.window), GTK_WIDGET(popup.view));
    // By the child's address: GtkDesktop::close_child disconnects them with the view's others.
    g_signal_connect(popup.view, "ready-to-show", G_CALLBACK(on_ready_to_show), &popup);
    g_signal_connect(popup.view, "notify::title", G_CALLBACK(on_title), &popup);
    g_signal_connect(popup.view, "close", G_CALLBACK(on_page_close), &popup);
    g_signal_connect(popup.window, "delete-event", G_CALLBACK(on_delete), &popup);
}

void close_popup_window(ChildView& popup) {
    g_signal_handlers_disconnect_by_data(popup.window, &popup);
    // The child's pointer is cleared as the window is destroyed, so nothing goes on using it.
    gtk_widget_destroy(std::exchange(popup.window, nullptr));
}

}  // namespace tessaline::platform::gtk
