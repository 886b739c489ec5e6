/*
 * Carries jobs from any thread onto the default main loop. post pushes a job onto the shared queue
 * and adds one idle source for it, which runs the oldest queued job; post_after first waits on a
 * timeout source and then goes the same way. Every source holds its own reference to the queue.
 */
#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include <algorithm>

#include "lib/log.hpp"

namespace tessaline::platform::gtk {

namespace {

// Runs the queue's oldest job at the loop's next idle turn.
void run_one_when_idle(const std::shared_ptr<MainThreadQueue>& queue) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // A throwing job is logged and dropped here, so no exception unwinds through GLib's C
            // dispatch, and later jobs still run from their own idle sources.
            try {
                (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->run_one();
            } catch (const std::exception& e) {
                log::error(log::lib, "main thread job failed: {}", e.what());
            } catch (...) {
                log::error(log::lib, "main thread job failed");
            }
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainThreadQueue>(queue),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
}

struct DelayedJob {
    std::shared_ptr<MainThreadQueue> queue;
    std::function<void()> job;
};

}  // namespace

bool GtkMainThread::post(std::function<void()> job) {
    if (!m_queue->push(std::move(job))) return false;
    run_one_when_idle(m_queue);
    return true;
}

bool GtkMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
    if (m_queue->closed()) return false;
    // Negative delays run at once and longer ones are capped to guint's range: -5 ms becomes 0.
    auto ms = static_cast<guint>(std::clamp<int64_t>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            auto* delayed = static_cast<DelayedJob*>(data);
            // Through the queue, like any job: a closed main thread drops it.
            if (delayed->queue->push(std::move(delayed->job))) run_one_when_idle(delayed->queue);
            return G_SOURCE_REMOVE;
        },
        new DelayedJob{m_queue, std::move(job)}, [](gpointer data) { delete static_cast<DelayedJob*>(data); });
    return true;
}

}  // namespace tessaline::platform::gtk
