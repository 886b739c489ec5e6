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

class GtkContentFilters : public ContentFilters {
public:
    explicit GtkContentFilters(GtkDesktop& desktop) : m_desktop(desktop) {}

    void compile(const std::string& folder, const std::string& id, std::string rules_json, Done done) override {
        // The rules run to tens of megabytes: the engine reads them from our string, no copy.
        auto text = std::make_shared<std::string>(std::move(rules_json));
        post_or_fail(done, [this, folder, id, text, done] {
            // WebKit parses the rules on this thread before it compiles them elsewhere, which
            // holds the main thread for about half a second: not before the shell is drawn.
            m_desktop.after_shell_load([this, folder, id, text, done] {
                WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
                auto* owner = new std::shared_ptr<std::string>(text);
                GBytes* bytes = g_bytes_new_with_free_func(
                    text->data(), text->size(), [](gpointer p) { delete static_cast<std::shared_ptr<std::string>*>(p); },
                    owner);
                auto* job = new Job{this, id, done, store};
                webkit_user_content_filter_store_save(store, id.c_str(), bytes, nullptr, on_saved, job);
                g_bytes_unref(bytes);
            });
        });
    }

    void load(const std::string& folder, const std::string& id, Done done) override {
        post_or_fail(done, [this, folder, id, done]() mutable {
            WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
            auto* job = new Job{this, id, std::move(done), store};
            webkit_user_content_filter_store_load(store, id.c_str(), nullptr, on_loaded, job);
        });
    }

    void list(const std::string& folder, Listed done) override {
        bool posted = m_desktop.main_thread().post([folder, done]() mutable {
            WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
            webkit_user_content_filter_store_fetch_identifiers(
                store, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<Listed> cb(static_cast<Listed*>(data));
                    gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(
                        WEBKIT_USER_CONTENT_FILTER_STORE(source), res);
                    std::vector<std::string> out;
                    for (gchar** id = ids; id && *id; ++id) out.emplace_back(*id);
                    g_strfreev(ids);
                    g_object_unref(source);
                    (*cb)(std::move(out));
                },
                new Listed(std::move(done)));
        });
        if (!posted) done(Failure{main_thread_unavailable});
    }

    void remove(const std::string& folder, const std::string& id, Done done) override {
        post_or_fail(done, [folder, id, done]() mutable {
            WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
            webkit_user_content_filter_store_remove(
                store, id.c_str(), nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                    std::unique_ptr<Done> cb(static_cast<Done*>(data));
                    GError* error = nullptr;
                    webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
                    Result<void> removed = error ? Result<void>(Failure{error->message}) : Result<void>();
                    if (error) g_error_free(error);
                    g_object_unref(source);
                    (*cb)(std::move(removed));
                },
                new Done(std::move(done)));
        });
    }

private:
    struct Job {
        GtkContentFilters* self;
        std::string id;
        Done done;
        WebKitUserContentFilterStore* store;
    };

    void post_or_fail(const Done& done, std::function<void()> job) {
        if (!m_desktop.main_thread().post(std::move(job))) done(Failure{main_thread_unavailable});
    }

    static void complete(Job* job, WebKitUserContentFilter* filter, GError* error) {
        std::unique_ptr<Job> owned(job);
        g_object_unref(job->store);
        if (!filter) {
            std::string text = error ? error->message : "the content filter could not be compiled";
            if (error) g_error_free(error);
            job->done(Failure{text});
            return;
        }
        job->self->m_desktop.put_content_filter(job->id, filter);
        job->done({});
    }

    static void on_saved(GObject* source, GAsyncResult* res, gpointer data) {
        GError* error = nullptr;
        auto* filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
        complete(static_cast<Job*>(data), filter, error);
    }

    static void on_loaded(GObject* source, GAsyncResult* res, gpointer data) {
        GError* error = nullptr;
        auto* filter = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
        complete(static_cast<Job*>(data), filter, error);
    }

    GtkDesktop& m_desktop;
};

}  // namespace

std::unique_ptr<ContentFilters> make_content_filters(GtkDesktop& desktop) {
    return std::make_unique<GtkContentFilters>(desktop);
}
std::unique_ptr<Notifier> make_notifier() { return std::make_unique<GtkNotifier>(); }
std::unique_ptr<BrowserLauncher> make_browser_launcher() { return std::make_unique<GtkBrowserLauncher>(); }

}  // namespace tessaline::platform::gtk
