#include "platform/gtk/gtk_fullscreen.hpp"

#include <map>
#include <string>
#include <utility>

#include "lib/log.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* fullscreen_key = "tessaline-fullscreen-page";

// The one page of a layer that is fullscreen, and what goes back in place when it ends. Held by
// the layer while it lasts; main thread only.
struct FullscreenPage {
    WebKitWebView* view = nullptr;
    GtkWidget* layer = nullptr;
    GtkWidget* window = nullptr;
    // The view's box in the layer and whether it is to be seen: as it was, then as the shell's
    // placement last asked.
    int x = 0, y = 0, width = 1, height = 1;
    bool visible = true;
    // The layer's other views, by name (their labels), out of sight meanwhile, and whether each
    // is to be seen at the end.
    std::map<std::string, bool> others;
    bool window_was_fullscreen = false;
    gulong layer_size = 0, window_state = 0, window_key = 0, parent_set = 0;
};

FullscreenPage* page_of_layer(GtkWidget* layer) {
    return layer ? static_cast<FullscreenPage*>(g_object_get_data(G_OBJECT(layer), fullscreen_key)) : nullptr;
}

FullscreenPage* page_over(WebKitWebView* view) { return page_of_layer(gtk_widget_get_parent(GTK_WIDGET(view))); }

std::string name_of(GtkWidget* widget) {
    const char* name = gtk_widget_get_name(widget);
    return name ? name : "";
}

bool window_is_fullscreen(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

// Tells the page to leave fullscreen, as Escape does; the engine then asks `leave-fullscreen`.
// In a script world of its own: the page's scripts cannot change what it calls.
void tell_page_to_leave(WebKitWebView* view) {
    static constexpr const char* script = "if (document.fullscreenElement) document.exitFullscreen(); undefined";
    webkit_web_view_evaluate_javascript(view, script, -1, "tessaline-fullscreen", nullptr, nullptr, nullptr, nullptr);
}

// Another view of the layer goes out of sight for the while, once; what it was is its wish.
void keep_out_of_sight(FullscreenPage& page, GtkWidget* other) {
    std::string name = name_of(other);
    if (page.others.contains(name)) return;
    page.others[name] = gtk_widget_get_child_visible(other);
    gtk_widget_set_child_visible(other, FALSE);
}

void cover_layer(FullscreenPage& page, int width, int height) {
    int w = 0, h = 0;
    gtk_widget_get_size_request(GTK_WIDGET(page.view), &w, &h);
    if (w != width || h != height) gtk_widget_set_size_request(GTK_WIDGET(page.view), width, height);
}

void on_layer_size(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    // The window grows as it goes fullscreen and shrinks back as it leaves: the view follows.
    cover_layer(*static_cast<FullscreenPage*>(data), allocation->width, allocation->height);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& page = *static_cast<FullscreenPage*>(data);
    if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) || (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    // The desktop took the window out of fullscreen (its own key or menu): the page follows. The
    // engine's own end of it comes after the page has left, when nothing here listens any more.
    log::info(log::lib, "{}: the window left fullscreen, and so does its page", name_of(GTK_WIDGET(page.view)));
    tell_page_to_leave(page.view);
    return FALSE;
}

gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
    auto& page = *static_cast<FullscreenPage*>(data);
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    // The engine ends the fullscreen on an Escape its view gets; one typed while the keyboard is
    // elsewhere (a click went to another widget, a Tab left the page) ends it all the same.
    if (gtk_window_get_focus(GTK_WINDOW(window)) == GTK_WIDGET(page.view)) return FALSE;
    gtk_widget_grab_focus(GTK_WIDGET(page.view));
    tell_page_to_leave(page.view);
    return TRUE;
}

// Puts everything back as the shell last asked and lets the layer go. The window leaves
// fullscreen here only when the engine will not see to it (the view went or its process ended).
void put_back(FullscreenPage* page, bool unfullscreen_window) {
    GtkWidget* view = GTK_WIDGET(page->view);
    // The window may be going away with everything in it.
    for (auto [object, handler] : {std::pair{G_OBJECT(page->layer), page->layer_size},
                                   {G_OBJECT(page->window), page->window_state},
                                   {G_OBJECT(page->window), page->window_key},
                                   {G_OBJECT(view), page->parent_set}})
        if (g_signal_handler_is_connected(object, handler)) g_signal_handler_disconnect(object, handler);
    if (gtk_widget_get_parent(view) == page->layer) {
        gtk_fixed_move(GTK_FIXED(page->layer), view, page->x, page->y);
        gtk_widget_set_size_request(view, page->width, page->height);
        gtk_widget_set_child_visible(view, page->visible);
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(page->layer));
    for (GList* it = children; it; it = it->next) {
        auto* child = GTK_WIDGET(it->data);
        if (auto wish = page->others.find(name_of(child)); child != view && wish != page->others.end())
            gtk_widget_set_child_visible(child, wish->second);
    }
    g_list_free(children);
    if (unfullscreen_window && !page->window_was_fullscreen) gtk_window_unfullscreen(GTK_WINDOW(page->window));
    log::info(log::lib, "{}: fullscreen ended", name_of(view));
    // Frees `page`.
    g_object_set_data(G_OBJECT(page->layer), fullscreen_key, nullptr);
}

void on_parent_set(GtkWidget*, GtkWidget*, gpointer data) {
    // Taken out of the layer (its column was removed) while fullscreen.
    put_back(static_cast<FullscreenPage*>(data), true);
}

gboolean on_enter(WebKitWebView* view, gpointer) {
    GtkWidget* layer = gtk_widget_get_parent(GTK_WIDGET(view));
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // A view in a window of its own (a popup) goes fullscreen with that window, as the engine does.
    if (!GTK_IS_FIXED(layer) || !gtk_widget_is_toplevel(window)) return FALSE;
    if (FullscreenPage* other = page_of_layer(layer)) {
        if (other->view == view) return FALSE;
        // One page at a time over the window: the one before leaves.
        WebKitWebView* before = other->view;
        put_back(other, false);
        tell_page_to_leave(before);
    }

    auto* page = new FullscreenPage;
    page->view = view;
    page->layer = layer;
    page->window = window;
    gtk_container_child_get(GTK_CONTAINER(layer), GTK_WIDGET(view), "x", &page->x, "y", &page->y, nullptr);
    gtk_widget_get_size_request(GTK_WIDGET(view), &page->width, &page->height);
    page->visible = gtk_widget_get_child_visible(GTK_WIDGET(view));
    page->window_was_fullscreen = window_is_fullscreen(window);
    g_object_set_data_full(G_OBJECT(layer), fullscreen_key, page,
                           [](gpointer p) { delete static_cast<FullscreenPage*>(p); });

    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    for (GList* it = children; it; it = it->next)
        if (it->data != view) keep_out_of_sight(*page, GTK_WIDGET(it->data));
    g_list_free(children);
    gtk_fixed_move(GTK_FIXED(layer), GTK_WIDGET(view), 0, 0);
    cover_layer(*page, gtk_widget_get_allocated_width(layer), gtk_widget_get_allocated_height(layer));
    gtk_widget_set_child_visible(GTK_WIDGET(view), TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(view));

    page->layer_size = g_signal_connect(layer, "size-allocate", G_CALLBACK(on_layer_size), page);
    page->window_state = g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), page);
    page->window_key = g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), page);
    page->parent_set = g_signal_connect(view, "parent-set", G_CALLBACK(on_parent_set), page);
    log::info(log::lib, "{}: fullscreen over the window", name_of(GTK_WIDGET(view)));
    // The engine goes on: the page's element fills the view, and the window goes fullscreen.
    return FALSE;
}

gboolean on_leave(WebKitWebView* view, gpointer) {
    FullscreenPage* page = page_over(view);
    if (page && page->view == view) put_back(page, false);
    // The engine takes the window out of fullscreen.
    return FALSE;
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // The engine says nothing more of a fullscreen whose page has gone.
    FullscreenPage* page = page_over(view);
    if (page && page->view == view) put_back(page, true);
}

// A wish of the placement for a view of a layer whose page is fullscreen: the fullscreen view's
// is kept (`keep`) for the end; another view goes out of sight and may take its box now.
template <class Keep>
bool keeps_box(WebKitWebView* view, Keep keep) {
    FullscreenPage* page = page_over(view);
    if (!page) return false;
    if (page->view != view) {
        keep_out_of_sight(*page, GTK_WIDGET(view));
        return false;
    }
    keep(*page);
    return true;
}

}  // namespace

void follow_fullscreen(WebKitWebView* view, bool in_sight) {
    if (!in_sight) {
        // A page nobody sees is told that it cannot have fullscreen at all.
        webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
        return;
    }
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter), nullptr);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
}

bool fullscreen_keeps_position(WebKitWebView* view, int x, int y) {
    return keeps_box(view, [&](FullscreenPage& page) {
        page.x = x;
        page.y = y;
    });
}

bool fullscreen_keeps_size(WebKitWebView* view, int width, int height) {
    return keeps_box(view, [&](FullscreenPage& page) {
        page.width = width;
        page.height = height;
    });
}

bool fullscreen_keeps_visibility(WebKitWebView* view, bool visible) {
    FullscreenPage* page = page_over(view);
    if (!page) return false;
    if (page->view == view) {
        page->visible = visible;
    } else {
        keep_out_of_sight(*page, GTK_WIDGET(view));
        page->others[name_of(GTK_WIDGET(view))] = visible;
    }
    return true;
}

bool has_fullscreen_page(GtkWidget* layer) { return page_of_layer(layer) != nullptr; }

void end_fullscreen_page(GtkWidget* layer) {
    if (FullscreenPage* page = page_of_layer(layer)) tell_page_to_leave(page->view);
}

}  // namespace tessaline::platform::gtk
