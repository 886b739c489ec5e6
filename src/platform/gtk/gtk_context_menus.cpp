#include "platform/gtk/gtk_context_menus.hpp"

#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "platform/gtk/gtk_desktop.hpp"
#include "platform/gtk/gtk_user_input.hpp"

namespace tessaline::platform::gtk {
namespace {

// What an open item opens: the address, and whether as a click in a new window.
struct OpenItem {
    const char* address = nullptr;
    bool new_window = false;
    // The item's action: unique in its menu, where the engine keeps its items' actions by name.
    const char* name = nullptr;  // none: no open item
};

OpenItem open_item(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return {webkit_hit_test_result_get_link_uri(hit), false, "tessaline-open-link"};
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return {webkit_hit_test_result_get_link_uri(hit), true, "tessaline-open-link-in-new-window"};
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return {webkit_hit_test_result_get_image_uri(hit), true, "tessaline-open-image-in-new-window"};
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            return {webkit_hit_test_result_get_media_uri(hit), true, "tessaline-open-video-in-new-window"};
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return {webkit_hit_test_result_get_media_uri(hit), true, "tessaline-open-audio-in-new-window"};
        // The engine names no frame's address: nothing of ours could open it.
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return {nullptr, true, "none"};
        default: return {};
    }
}

bool is_web_address(const char* address) {
    const char* scheme = address ? g_uri_peek_scheme(address) : nullptr;
    return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

// The view an item belongs to, by label: the menu may outlive the column it was raised in.
struct ItemTarget {
    GtkDesktop* desktop;
    std::string label;
    WebKitWebView* view;
    std::string url;
    bool new_window;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    auto* target = static_cast<ItemTarget*>(data);
    ChildView* child = target->desktop->find_child(target->label);
    if (!child || child->view != target->view || !child->on_navigation) return;
    // The pick of the item is the user's action: the press that raised the menu may have been
    // the page's already.
    NavigationRequest request{target->url, true, target->new_window, true, new_user_action()};
    if (child->on_navigation(request)) webkit_web_view_load_uri(child->view, target->url.c_str());
}

// The engine's own label, in the user's language.
std::string label_of(WebKitContextMenuItem* item) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const char* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label ? label : "";
}

WebKitContextMenuItem* acting_item(ChildView& child, WebKitContextMenuItem* stock, const OpenItem& open) {
    GSimpleAction* action = g_simple_action_new(open.name, nullptr);
    auto* target = new ItemTarget{child.desktop, child.label, child.view, open.address, open.new_window};
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_activate), target,
        [](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }, GConnectFlags{});
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_gaction(G_ACTION(action), label_of(stock).c_str(), nullptr);
    g_object_unref(action);
    return item;
}

void replace_open_items(ChildView& child, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    // A copy: a change of the menu changes its own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    gint position = 0;
    for (GList* it = items; it; it = it->next, ++position) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item))
            replace_open_items(child, submenu, hit);
        OpenItem open = open_item(webkit_context_menu_item_get_stock_action(item), hit);
        if (!open.name) continue;
        if (is_web_address(open.address)) webkit_context_menu_insert(menu, acting_item(child, item, open), position);
        else --position;
        webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    replace_open_items(*static_cast<ChildView*>(data), menu, hit);
    return FALSE;
}

}  // namespace

void act_on_context_menus(ChildView& child) {
    g_signal_connect(child.view, "context-menu", G_CALLBACK(on_context_menu), &child);
}

}  // namespace tessaline::platform::gtk
