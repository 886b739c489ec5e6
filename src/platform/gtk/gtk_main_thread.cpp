#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include "lib/log.hpp"

namespace tessaline::platform::gtk {

bool GtkMainThread::post(std::function<void()> job) {
    if (!m_queue->push(std::move(job))) return false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->run_one();
            } catch (const std::exception& e) {
                log::error(log::lib, "main thread job failed: {}", e.what());
            } catch (...) {
                log::error(log::lib, "main thread job failed");
            }
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainThreadQueue>(m_queue),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
    return true;
}

}  // namespace tessaline::platform::gtk
