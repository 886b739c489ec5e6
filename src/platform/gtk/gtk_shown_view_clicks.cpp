#include "platform/gtk/gtk_shown_view_clicks.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace tessaline::platform::gtk {
namespace {

constexpr const char* shell_presses_key = "tessaline-shell-presses";
constexpr const char* click_hold_key = "tessaline-click-hold";

// When the shell page last took a press: the first click of a quick pair. Shared by the shell and
// the views, which may outlive it. Times are the events' own, in milliseconds of the display's
// clock: when the user pressed, however late a busy loop hands the press on.
struct ShellPresses {
    std::optional<guint32> last_at;
};
using SharedPresses = std::shared_ptr<ShellPresses>;

struct ClickHold {
    guint32 pause_ms = 0;
    SharedPresses shell;
    // The shell's last press before the view last came back into sight.
    std::optional<guint32> pair_from;
    // One bit per button (button n is bit n - 1): its press was dropped, and so is its release.
    uint32_t held = 0;
};

uint32_t button_bit(guint button) { return button >= 1 && button <= 32 ? 1u << (button - 1) : 0; }

// Runs before the engine's own handler and lets the press on to it.
gboolean on_shell_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS && event->time != GDK_CURRENT_TIME)
        (*static_cast<SharedPresses*>(data))->last_at = event->time;
    return FALSE;
}

// Runs before the engine's own handler, so a press dropped here never reaches the page.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* hold = static_cast<ClickHold*>(data);
    uint32_t bit = button_bit(event->button);
    // A double or triple press comes right after the single press it completes, which decided.
    if (event->type != GDK_BUTTON_PRESS) return (hold->held & bit) != 0;
    // The clock wraps around: the difference of the two is the time between them all the same.
    bool paired = hold->pair_from && event->time != GDK_CURRENT_TIME &&
                  static_cast<guint32>(event->time - *hold->pair_from) < hold->pause_ms;
    if (paired) hold->held |= bit;
    else hold->held &= ~bit;
    return paired;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* hold = static_cast<ClickHold*>(data);
    uint32_t bit = button_bit(event->button);
    if (!(hold->held & bit)) return FALSE;
    hold->held &= ~bit;
    return TRUE;
}

// The object owns what it is given: its handlers go with it, and the data after them.
template <class T>
T* attach(WebKitWebView* view, const char* key, T* data) {
    g_object_set_data_full(G_OBJECT(view), key, data, [](gpointer p) { delete static_cast<T*>(p); });
    return data;
}

SharedPresses follow_shell_presses(WebKitWebView* shell) {
    if (auto* followed = static_cast<SharedPresses*>(g_object_get_data(G_OBJECT(shell), shell_presses_key)))
        return *followed;
    auto* presses = attach(shell, shell_presses_key, new SharedPresses(std::make_shared<ShellPresses>()));
    g_signal_connect(shell, "button-press-event", G_CALLBACK(on_shell_press), presses);
    return *presses;
}

}  // namespace

void hold_clicks_after_shown(WebKitWebView* view, WebKitWebView* shell, std::chrono::milliseconds pause) {
    auto* hold = attach(view, click_hold_key, new ClickHold);
    hold->pause_ms = static_cast<guint32>(pause.count());
    if (shell) hold->shell = follow_shell_presses(shell);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), hold);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), hold);
}

void note_view_shown(WebKitWebView* view) {
    auto* hold = static_cast<ClickHold*>(g_object_get_data(G_OBJECT(view), click_hold_key));
    if (hold && hold->shell) hold->pair_from = hold->shell->last_at;
}

}  // namespace tessaline::platform::gtk
