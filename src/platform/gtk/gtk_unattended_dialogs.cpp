#include "platform/gtk/gtk_unattended_dialogs.hpp"

#include <string>

#include "lib/log.hpp"
#include "lib/unicode.hpp"

namespace tessaline::platform::gtk {

namespace {

// A page may raise dialogs in a loop: the log keeps the first few of each view.
constexpr unsigned logged_dialogs = 20;
// A page's text may be megabytes: the log keeps its start.
constexpr size_t logged_code_points = 500;

struct Listener {
    std::function<void(const PageDialog&)> heard;
    unsigned answered = 0;
};

PageDialogKind kind_of(WebKitScriptDialogType type) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM: return PageDialogKind::confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: return PageDialogKind::prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return PageDialogKind::leave;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
        default: return PageDialogKind::alert;
    }
}

// The answer, given before the handler returns: the page goes on as soon as it does.
const char* answer(WebKitScriptDialog* dialog, PageDialogKind kind) {
    switch (kind) {
        case PageDialogKind::alert: return "dismissed";
        case PageDialogKind::confirm: webkit_script_dialog_confirm_set_confirmed(dialog, FALSE); return "cancelled";
        // A prompt given no text answers null, as its Cancel does.
        case PageDialogKind::prompt: return "cancelled";
        case PageDialogKind::leave: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); return "left the page";
    }
    return "dismissed";
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto& listener = *static_cast<Listener*>(data);
    const char* message = webkit_script_dialog_get_message(dialog);
    PageDialog heard{kind_of(webkit_script_dialog_get_dialog_type(dialog)), message ? message : ""};
    const char* how = answer(dialog, heard.kind);
    ++listener.answered;
    const char* name = gtk_widget_get_name(GTK_WIDGET(view));
    if (listener.answered <= logged_dialogs)
        log::info(log::lib, "{}: the page's {} was answered at once ({}): \"{}\"", name ? name : "a view",
                  page_dialog_kind_text(heard.kind), how, cut_code_points(heard.text, logged_code_points));
    if (listener.answered == logged_dialogs)
        log::info(log::lib, "{}: its later dialogs are answered the same way without a word here",
                  name ? name : "a view");
    if (listener.heard) listener.heard(heard);
    // Handled: the engine shows nothing and answers the page with what was set above.
    return TRUE;
}

}  // namespace

void answer_dialogs_unattended(WebKitWebView* view, std::function<void(const PageDialog&)> heard) {
    // The listener is the view's for as long as it lives: its signals with the view's own data
    // go when it is closed, but a dialog raised while it goes must not wait either.
    auto* listener = new Listener{std::move(heard)};
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), listener,
        [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); }, GConnectFlags{});
}

}  // namespace tessaline::platform::gtk
