#include "platform/gtk/gtk_column_dialogs.hpp"

#include <utility>
#include <vector>

#include "lib/log.hpp"

namespace tessaline::platform::gtk {
namespace {

constexpr const char* state_key = "tessaline-column-dialogs";
constexpr const char* window_key = "tessaline-column-dialogs-window";
constexpr const char* script_dialog_key = "tessaline-script-dialog";
constexpr const char* dialog_focus_key = "tessaline-dialog-focus";

// What a column's page holds of the user: the dialogs it raised are widgets inside the view.
struct PageDialogs {
    // Its dialogs were ended for `then`; the page has not yet shown that it went on.
    bool ending = false;
    std::function<void()> then;
    // The call whose answer shows that the page went on.
    GCancellable* waiting = nullptr;
    // Dialogs the page raised while its dialogs were being ended, unanswered until its process ends.
    std::vector<WebKitScriptDialog*> held;
    guint end_process_source = 0;
    bool process_ended_on_purpose = false;
    bool follows_presses = false;

    ~PageDialogs() {
        if (end_process_source) g_source_remove(end_process_source);
        if (waiting) {
            g_cancellable_cancel(waiting);
            g_object_unref(waiting);
        }
        for (auto* dialog : held) webkit_script_dialog_unref(dialog);
    }
};

PageDialogs* dialogs_of(WebKitWebView* view) {
    return static_cast<PageDialogs*>(g_object_get_data(G_OBJECT(view), state_key));
}

// Where the keyboard goes when the user comes to a dialog, as the engine chose when it showed it:
// its field or its default button. Weak: each goes with its widget.
struct DialogFocus {
    GtkWidget* wanted = nullptr;
    GtkWidget* default_button = nullptr;

    static void point(GtkWidget*& slot, GtkWidget* widget) {
        if (slot == widget) return;
        if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
        slot = widget;
        if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    }
    ~DialogFocus() {
        point(wanted, nullptr);
        point(default_button, nullptr);
    }
};

DialogFocus& focus_of(GtkWidget* shown) {
    auto* focus = static_cast<DialogFocus*>(g_object_get_data(G_OBJECT(shown), dialog_focus_key));
    if (focus) return *focus;
    focus = new DialogFocus;
    g_object_set_data_full(G_OBJECT(shown), dialog_focus_key, focus,
                           [](gpointer p) { delete static_cast<DialogFocus*>(p); });
    return *focus;
}

bool is_within(GtkWidget* widget, GtkWidget* container) {
    return widget && (widget == container || gtk_widget_is_ancestor(widget, container));
}

// The hosted column that `widget` is shown over, and in `shown` what of the column holds it (a
// dialog); nullptr for the column views themselves and everything outside them.
WebKitWebView* column_over(GtkWidget* widget, GtkWidget** shown) {
    for (GtkWidget* child = widget; child;) {
        GtkWidget* parent = gtk_widget_get_parent(child);
        if (parent && WEBKIT_IS_WEB_VIEW(parent) && dialogs_of(WEBKIT_WEB_VIEW(parent))) {
            if (shown) *shown = child;
            return WEBKIT_WEB_VIEW(parent);
        }
        child = parent;
    }
    return nullptr;
}

// Whether the event being handled is the user's press on `view` or on something inside it.
bool pressed_now_on(GtkWidget* view) {
    GdkEvent* event = gtk_get_current_event();
    if (!event) return false;
    bool pressed = (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
                    event->type == GDK_3BUTTON_PRESS || event->type == GDK_TOUCH_BEGIN) &&
                   is_within(gtk_get_event_widget(event), view);
    gdk_event_free(event);
    return pressed;
}

// The dialogs the engine shows inside `view` that its page raised (`with_page_dialog`), or every
// widget it shows over the page.
std::vector<GtkWidget*> shown_in(WebKitWebView* view, bool with_page_dialog) {
    std::vector<GtkWidget*> found;
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer data) {
            // A docked inspector is a view of its own, never a dialog.
            if (!WEBKIT_IS_WEB_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
        },
        &found);
    if (with_page_dialog)
        std::erase_if(found, [](GtkWidget* w) { return !g_object_get_data(G_OBJECT(w), script_dialog_key); });
    return found;
}

// The keyboard never moves into a column's dialog from outside that column unless the user
// pressed on the column: a page's timer cannot take the keys the user is typing elsewhere. The
// window's default button follows the focus, so that Return typed elsewhere answers no dialog.
void on_set_focus(GtkWindow* window, GtkWidget* focus, gpointer) {
    GtkWidget* shown = nullptr;
    WebKitWebView* column = focus ? column_over(focus, &shown) : nullptr;
    GtkWidget* before = gtk_window_get_focus(window);
    GtkWidget* default_now = gtk_window_get_default_widget(window);
    if (!column) {
        if (default_now && column_over(default_now, nullptr)) gtk_window_set_default(window, nullptr);
        return;
    }
    DialogFocus& wanted = focus_of(shown);
    DialogFocus::point(wanted.wanted, focus);
    // The engine makes its button the default just before it moves the focus there.
    if (is_within(default_now, shown)) DialogFocus::point(wanted.default_button, default_now);
    if (is_within(before, GTK_WIDGET(column)) || pressed_now_on(GTK_WIDGET(column))) {
        gtk_window_set_default(window, wanted.default_button);
        return;
    }
    g_signal_stop_emission_by_name(window, "set-focus");
    // The focus move had already pointed the containers on the way at the dialog: they point at
    // the focus that stays.
    if (before) {
        for (GtkWidget *w = before, *p = gtk_widget_get_parent(w); p; w = p, p = gtk_widget_get_parent(p))
            gtk_container_set_focus_child(GTK_CONTAINER(p), w);
    } else {
        for (GtkWidget *w = focus, *p = gtk_widget_get_parent(w); p; w = p, p = gtk_widget_get_parent(p))
            if (gtk_container_get_focus_child(GTK_CONTAINER(p)) == w)
                gtk_container_set_focus_child(GTK_CONTAINER(p), nullptr);
    }
    GtkWidget* before_shown = nullptr;
    GtkWidget* kept_default = nullptr;
    if (before && column_over(before, &before_shown)) kept_default = focus_of(before_shown).default_button;
    gtk_window_set_default(window, kept_default);
}

void watch_window_of(GtkWidget* view) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top) || g_object_get_data(G_OBJECT(top), window_key)) return;
    g_object_set_data(G_OBJECT(top), window_key, GINT_TO_POINTER(1));
    g_signal_connect(top, "set-focus", G_CALLBACK(on_set_focus), nullptr);
}

// A press on the dialog or on its column, which the dialog covers, brings the keyboard to it.
gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    std::vector<GtkWidget*> shown = shown_in(WEBKIT_WEB_VIEW(view), true);
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (shown.empty() || !GTK_IS_WINDOW(top)) return FALSE;
    GtkWidget* dialog = shown.back();
    if (is_within(gtk_window_get_focus(GTK_WINDOW(top)), dialog)) return FALSE;
    auto* focus = static_cast<DialogFocus*>(g_object_get_data(G_OBJECT(dialog), dialog_focus_key));
    if (focus && focus->wanted) gtk_widget_grab_focus(focus->wanted);
    else gtk_widget_child_focus(dialog, GTK_DIR_TAB_FORWARD);
    return FALSE;
}

gboolean end_page_process(gpointer data);

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    PageDialogs* dialogs = dialogs_of(view);
    if (!dialogs) return FALSE;
    if (dialogs->ending) {
        // The page raised another dialog instead of going on: it would do so again each time one
        // is answered. It waits unanswered until its process is ended, out of this signal.
        dialogs->held.push_back(webkit_script_dialog_ref(dialog));
        if (!dialogs->end_process_source)
            dialogs->end_process_source = g_idle_add_full(G_PRIORITY_HIGH, end_page_process, view, nullptr);
        return TRUE;
    }
    // The engine's own dialog, over the page in the column.
    WEBKIT_WEB_VIEW_GET_CLASS(view)->script_dialog(view, dialog);
    for (GtkWidget* shown : shown_in(view, false)) {
        if (g_object_get_data(G_OBJECT(shown), script_dialog_key)) continue;
        g_object_set_data_full(G_OBJECT(shown), script_dialog_key, webkit_script_dialog_ref(dialog),
                               [](gpointer d) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(d)); });
    }
    // Connected now, after the view's own handlers: a press that the view drops before its page
    // sees it brings no keyboard either.
    if (!std::exchange(dialogs->follows_presses, true))
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
    return TRUE;
}

void go_on(PageDialogs& dialogs) {
    dialogs.ending = false;
    if (dialogs.waiting) {
        g_cancellable_cancel(dialogs.waiting);
        g_clear_object(&dialogs.waiting);
    }
    if (auto navigate = std::exchange(dialogs.then, {})) navigate();
}

gboolean end_page_process(gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    // The source goes with the view's dialogs: they are there.
    PageDialogs* dialogs = dialogs_of(view);
    dialogs->end_process_source = 0;
    log::info(log::lib, "{}: its page raised dialog after dialog; its web process is ended",
              gtk_widget_get_name(GTK_WIDGET(view)));
    // The engine answers the call that waits on the page as its process ends: that answer is
    // not the page going on, and the navigation waits until the end is through.
    if (dialogs->waiting) {
        g_cancellable_cancel(dialogs->waiting);
        g_clear_object(&dialogs->waiting);
    }
    dialogs->process_ended_on_purpose = true;
    webkit_web_view_terminate_web_process(view);
    for (auto* held : std::exchange(dialogs->held, {})) webkit_script_dialog_unref(held);
    go_on(*dialogs);
    return G_SOURCE_REMOVE;
}

void on_page_went_on(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<GCancellable*>(data);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    // The call holds the view; a newer wait, or an end of its process, has taken over from this one.
    PageDialogs* dialogs = dialogs_of(WEBKIT_WEB_VIEW(source));
    if (dialogs && dialogs->waiting == call) go_on(*dialogs);
    g_object_unref(call);
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    PageDialogs* dialogs = dialogs_of(view);
    if (!dialogs || !std::exchange(dialogs->process_ended_on_purpose, false)) return;
    // Not the page's end: nothing else hears of it, and the navigation that waited loads it again.
    g_signal_stop_emission_by_name(view, "web-process-terminated");
}

}  // namespace

void host_column_dialogs(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), state_key, new PageDialogs,
                           [](gpointer p) { delete static_cast<PageDialogs*>(p); });
    // What waits on the page (a navigation, dialogs held unanswered) goes with the view's page,
    // not later with its last reference.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         g_object_set_data(G_OBJECT(widget), state_key, nullptr);
                     }),
                     nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), nullptr);
    g_signal_connect(view, "hierarchy-changed",
                     G_CALLBACK(+[](GtkWidget* widget, GtkWidget*, gpointer) { watch_window_of(widget); }), nullptr);
    watch_window_of(GTK_WIDGET(view));
}

void navigate_after_dialogs(WebKitWebView* view, std::function<void()> navigate) {
    PageDialogs* dialogs = dialogs_of(view);
    std::vector<GtkWidget*> open = dialogs ? shown_in(view, true) : std::vector<GtkWidget*>{};
    if (!dialogs || (open.empty() && !dialogs->ending)) {
        navigate();
        return;
    }
    dialogs->then = std::move(navigate);
    if (dialogs->ending) return;
    dialogs->ending = true;
    log::info(log::lib, "{}: its page's dialog is ended for a navigation", gtk_widget_get_name(GTK_WIDGET(view)));
    for (GtkWidget* shown : open) {
        auto* dialog = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(shown), script_dialog_key));
        // Leaving the page is what the user asked for; every other dialog is cancelled.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        webkit_script_dialog_close(dialog);
        gtk_widget_destroy(shown);
    }
    // The page goes on from where its dialog held it; the engine takes the navigation once the
    // page has run out, which the answer to a call behind it shows.
    dialogs->waiting = g_cancellable_new();
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, dialogs->waiting, on_page_went_on,
                                        g_object_ref(dialogs->waiting));
}

}  // namespace tessaline::platform::gtk
