/*
 * Builds the services object that subsystems share. It sizes and owns the two thread pools,
 * reaches optional platform services that throw when absent, and sends events to the shell page.
 * On shutdown, begin_stopping closes the main thread and stop_pools reopens it once both pools are
 * gone.
 */
#include "platform/app_services.hpp"

#include <thread>

#include "lib/ids.hpp"
#include "lib/log.hpp"

namespace tessaline {
namespace {
template <class T>
T& need(T* service, const char* what) {
    // An absent service throws an Error naming it, for example "the window is not available".
    if (!service) throw Error(std::string(what) + " is not available");
    return *service;
}
}  // namespace

AppServices::AppServices(Config config, Paths paths, platform::Services services, size_t command_threads)
    : m_config(std::move(config)), m_paths(std::move(paths)), m_services(services), m_clock([] { return tessaline::now_ms(); }) {
    size_t workers = command_threads;
    // Zero means automatic sizing with at least four threads: 8 hardware threads give 8, and 2
    // give 4.
    if (workers == 0) workers = std::max<size_t>(4, std::thread::hardware_concurrency());
    // Keeps `workers` threads and grows to 64. A larger `workers` becomes the maximum itself,
    // through ThreadPool's std::max.
    m_command_pool = std::make_unique<ThreadPool>("tessaline-task", workers, 64);
    // Keeps no thread while idle and grows to 256.
    m_blocking_pool = std::make_unique<ThreadPool>("tessaline-block", 0, 256);
}

AppServices::~AppServices() = default;

void AppServices::begin_stopping() {
    m_stopping.request_stop();
    if (m_services.main_thread) m_services.main_thread->close();
}

void AppServices::stop_pools() {
    // The command pool goes first, so a command job waiting in run_blocking is joined while the
    // blocking pool still exists.
    m_command_pool.reset();
    m_blocking_pool.reset();
    if (m_services.main_thread) m_services.main_thread->reopen();
}

platform::MainThread& AppServices::main_thread() { return need(m_services.main_thread, "the main thread"); }
platform::WebViews& AppServices::web_views() { return need(m_services.web_views, "the web views"); }
platform::Notifier& AppServices::notifier() { return need(m_services.notifier, "desktop notifications"); }
platform::BrowserLauncher& AppServices::browser() { return need(m_services.browser, "the browser launcher"); }
platform::ContentFilters& AppServices::content_filters() {
    return need(m_services.content_filters, "content blocking");
}
platform::AppWindow& AppServices::window() { return need(m_services.window, "the window"); }

void emit_event(AppServices& app, std::string_view name, const Json& payload) {
    try {
        app.web_views().emit_to_shell(std::string(name), to_compact(payload));
    } catch (const std::exception& e) {
        // A delivery failure is only logged, so callers never see it.
        log::debug(log::lib, "event {} not delivered: {}", name, e.what());
    }
}

void emit_save_failed(AppServices& app, std::string_view file, std::string_view error) {
    emit_event(app, save_failed_event, Json{{"file", std::string(file)}, {"message", std::string(error)}});
}

}  // namespace tessaline
