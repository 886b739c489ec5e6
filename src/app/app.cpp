#include "app/app.hpp"

#include <thread>

#include "lib/ids.hpp"
#include "lib/log.hpp"

namespace tessaline {
namespace {
template <class T>
T& need(T* service, const char* what) {
    if (!service) throw Error(std::string(what) + " is not available");
    return *service;
}
}  // namespace

App::App(Config config, Paths paths, platform::Services services, AppOptions options)
    : m_config(std::move(config)), m_paths(std::move(paths)), m_services(services), m_clock([] { return tessaline::now_ms(); }) {
    size_t workers = options.command_threads;
    if (workers == 0) workers = std::max<size_t>(4, std::thread::hardware_concurrency());
    m_command_pool = std::make_unique<ThreadPool>("tessaline-task", workers, 64);
    m_blocking_pool = std::make_unique<ThreadPool>("tessaline-block", 0, 256);
}

App::~App() {
    m_stopping.request_stop();
    if (m_services.main_thread) m_services.main_thread->close();
    stop_owned_threads();
    m_command_pool.reset();
    m_blocking_pool.reset();
    if (m_services.main_thread) m_services.main_thread->reopen();
}

void App::stop_owned_threads() {
    m_states.rules.refresher.stop_and_join();
    m_states.posts.scheduler.stop_and_join();
    m_states.adblock.converters.stop_and_join();
    // A check or an installation running on a pool gives up with the thread.
    m_states.update.stopping.request_stop();
    m_states.update.updater.stop_and_join();
}

platform::MainThread& App::main_thread() { return need(m_services.main_thread, "the main thread"); }
platform::WebViews& App::web_views() { return need(m_services.web_views, "the web views"); }
platform::Notifier& App::notifier() { return need(m_services.notifier, "desktop notifications"); }
platform::BrowserLauncher& App::browser() { return need(m_services.browser, "the browser launcher"); }
platform::ContentFilters& App::content_filters() { return need(m_services.content_filters, "content blocking"); }
platform::AppWindow& App::window() { return need(m_services.window, "the window"); }

void emit_event(App& app, std::string_view name, const Json& payload) {
    try {
        app.web_views().emit_to_shell(std::string(name), to_compact(payload));
    } catch (const std::exception& e) {
        log::debug(log::lib, "event {} not delivered: {}", name, e.what());
    }
}

void emit_save_failed(App& app, std::string_view file, std::string_view error) {
    emit_event(app, save_failed_event, Json{{"file", std::string(file)}, {"message", std::string(error)}});
}

}  // namespace tessaline
