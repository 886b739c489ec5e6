#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <typeindex>

#include "lib/config.hpp"
#include "lib/paths.hpp"
#include "lib/thread_pool.hpp"
#include "platform/command_registry.hpp"
#include "platform/platform.hpp"

namespace tessaline {

// What every subsystem may use of the application: configuration, data folders, the platform's
// services, the command table, the two pools, the clock, and the shared states. The App (the one
// place that knows every subsystem) makes it; subsystems never see the App itself.
class AppServices {
public:
    AppServices(Config config, Paths paths, platform::Services services, size_t command_threads);
    virtual ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // Requested when the App starts to go away; work that the owned threads' tokens do not
    // reach (a refresh on the pool, say) gives up on it.
    std::stop_token stopping() const { return m_stopping.get_token(); }

    const Config& config() const { return m_config; }
    const Paths& paths() const { return m_paths; }

    // A subsystem's shared state, made and owned by the App. A subsystem names only its own
    // state and those of the subsystems before it (their headers are all it can include).
    template <class T>
    T& state() {
        return *static_cast<T*>(find_state(typeid(T)));
    }

    platform::Services& services() { return m_services; }
    platform::MainThread& main_thread();
    platform::WebViews& web_views();
    platform::Notifier& notifier();
    platform::BrowserLauncher& browser();
    platform::ContentFilters& content_filters();
    platform::AppWindow& window();

    CommandRegistry& commands() { return m_commands; }
    ThreadPool& command_pool() { return *m_command_pool; }
    ThreadPool& blocking_pool() { return *m_blocking_pool; }

    // Runs `f` on the pool for blocking work and waits for it; its exception comes back here.
    template <class F>
    auto run_blocking(F f) -> decltype(f()) {
        return m_blocking_pool->submit(std::move(f)).get();
    }

    // Unix milliseconds; tests may put a fake clock in place.
    uint64_t now_ms() const { return m_clock(); }
    void set_clock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

protected:
    // The state of type `type`; a type that is not a shared state is a programming error.
    virtual void* find_state(std::type_index type) = 0;
    // The first step of going away: requested stop, and the main thread closed.
    void begin_stopping();
    // After the owned threads are joined: the command pool, then the pool for blocking work,
    // drop their queued jobs and join; then the main thread takes jobs again.
    void stop_pools();

private:
    std::stop_source m_stopping;
    Config m_config;
    Paths m_paths;
    platform::Services m_services;
    CommandRegistry m_commands;
    std::unique_ptr<ThreadPool> m_command_pool;
    std::unique_ptr<ThreadPool> m_blocking_pool;
    std::function<uint64_t()> m_clock;
};

// Sends an event to the `shell` page only. A failure to deliver is logged and dropped.
void emit_event(AppServices& app, std::string_view name, const Json& payload);

// Tells the page that a data file could not be saved, whatever made the change (a command, the
// scheduler, start-up), so the window can say so: {"file": "posts.json", "message": the error}.
inline constexpr const char* save_failed_event = "corkboard://save-failed";
void emit_save_failed(AppServices& app, std::string_view file, std::string_view error);

}  // namespace tessaline
