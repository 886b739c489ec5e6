#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tessaline::platform::gtk {

// The shell page's background, its style sheet's --bg. The window and every web view paint it
// until their page has drawn: no grey window or white page shows while a start is slow.
inline constexpr const char* page_background = "#0b0d10";

inline GdkRGBA page_background_rgba() {
    GdkRGBA colour{};
    gdk_rgba_parse(&colour, page_background);
    return colour;
}

inline void paint_page_background(WebKitWebView* view) {
    GdkRGBA colour = page_background_rgba();
    webkit_web_view_set_background_color(view, &colour);
}

// Set on a view whose load was cancelled (another load took its place): that load ends with
// nothing drawn, so it is not the first page.
inline constexpr const char* load_cancelled_key = "tessaline-load-cancelled";

inline gboolean note_cancelled_load(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        g_object_set_data(G_OBJECT(view), load_cancelled_key, GINT_TO_POINTER(1));
    return FALSE;
}

// A page from elsewhere may count on the engine's white where it sets no background of its
// own: once the view's first page has loaded (or failed, and the engine shows its error page),
// it paints what the engine paints.
inline void paint_engine_background(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (g_object_steal_data(G_OBJECT(view), load_cancelled_key)) return;
    GdkRGBA white{1, 1, 1, 1};
    webkit_web_view_set_background_color(view, &white);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(paint_engine_background), nullptr);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(note_cancelled_load), nullptr);
}

inline void paint_page_background_until_loaded(WebKitWebView* view) {
    paint_page_background(view);
    g_signal_connect(view, "load-failed", G_CALLBACK(note_cancelled_load), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(paint_engine_background), nullptr);
}

// For the window's own node only: dialogs and the file chooser keep the theme.
inline void paint_page_background(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = std::string("window { background-color: ") + page_background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // What the display shows from the map until GTK's first frame: X's window background,
    // black unless set.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         GdkRGBA colour = page_background_rgba();
                         G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                         gdk_window_set_background_rgba(gtk_widget_get_window(widget), &colour);
                         G_GNUC_END_IGNORE_DEPRECATIONS
                     }),
                     nullptr);
}

}  // namespace tessaline::platform::gtk
