#pragma once
#include <webkit2/webkit2.h>

#include <functional>

namespace tessaline::platform::gtk {

// A column's page shows its dialogs (alert, confirm, prompt, and the box that asks whether to
// leave a page with unsaved text) as the engine draws them, over the page inside the column, and
// they hold that column alone. They answer the pointer and the keyboard as in a window of their
// own, with two differences:
// - A dialog takes the keyboard only from its own column: one raised while the user is elsewhere
//   (the shell, another column) waits there without the focus, and Return typed elsewhere never
//   answers it. A press on the dialog or on its column gives it the keyboard.
// - The column's navigations end its page's dialogs first: the engine would drop a reload asked
//   for while one is open. A page that raises dialog after dialog while they are ended has its
//   web process ended, so the navigation still happens; that end is not reported as the page's.

// Hosts the dialogs of `view`, a column in the window, from now on. Call before connecting
// anything else to its "web-process-terminated".
void host_column_dialogs(WebKitWebView* view);

// Runs `navigate` at once when `view`'s page holds no dialog of its own, else once its dialogs
// were ended and the page went on (or its process was ended). A later call while one waits takes
// its place. `navigate` goes with the view if it never runs. For a view whose dialogs are not
// hosted, at once.
void navigate_after_dialogs(WebKitWebView* view, std::function<void()> navigate);

}  // namespace tessaline::platform::gtk
