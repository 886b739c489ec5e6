#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include "lib/log.hpp"

namespace tessaline::platform::gtk {

bool GtkMainThread::post(std::function<void()> job) {
    if (!m_open.load()) return false;
    auto* boxed = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                log::error(log::lib, "main thread job failed: {}", e.what());
            } catch (...) {
                log::error(log::lib, "main thread job failed");
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

}  // namespace tessaline::platform::gtk
