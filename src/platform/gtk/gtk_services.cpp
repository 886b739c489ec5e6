#include <libnotify/notify.h>

#include <memory>

#include "lib/log.hpp"
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {
namespace {

// A server that reads markup in bodies would take "<b>" or "&amp;" in a post's text for its own.
bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next) markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

// The body is plain text: escaped for a server that reads markup, as it is for one that does not.
std::string plain_body(const std::string& body) {
    if (!server_reads_body_markup()) return body;
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

class GtkNotifier : public Notifier {
public:
    void notify(const std::string& title, const std::string& body) override {
        if (!notify_is_initted() && !notify_init("Tessaline")) throw Error("desktop notifications are unavailable");
        NotifyNotification* n =
            notify_notification_new(title.c_str(), plain_body(body).c_str(), "com.hadrow.tessaline");
        // The desktop finds the program's .desktop file, its icon and its other windows by this id.
        if (GApplication* app = g_application_get_default())
            notify_notification_set_hint_string(n, "desktop-entry", g_application_get_application_id(app));
        GError* error = nullptr;
        bool ok = notify_notification_show(n, &error);
        g_object_unref(n);
        if (!ok) {
            std::string text = error ? error->message : "notification failed";
            if (error) g_error_free(error);
            throw Error(text);
        }
    }
};

class GtkBrowserLauncher : public BrowserLauncher {
protected:
    void open_impl(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "no default browser";
            if (error) g_error_free(error);
            throw Error(text);
        }
    }
};

}  // namespace

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<GtkNotifier>(); }
std::unique_ptr<BrowserLauncher> make_browser_launcher() { return std::make_unique<GtkBrowserLauncher>(); }

}  // namespace tessaline::platform::gtk
