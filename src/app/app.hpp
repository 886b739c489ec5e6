#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <type_traits>

#include "adblock/adblock_state.hpp"
#include "columns/corkboard_state.hpp"
#include "app/command_registry.hpp"
#include "lib/config.hpp"
#include "lib/paths.hpp"
#include "lib/thread_pool.hpp"
#include "platform/platform.hpp"
#include "posts/post_store.hpp"
#include "rules/rules_state.hpp"
#include "update/update_state.hpp"

namespace tessaline {

// The shared states, in the order they are registered. Each lives as long as the App.
struct AppStates {
    CorkboardState corkboard;
    AdblockState adblock;
    PostStore posts;
    RulesState rules;
    UpdateState update;
};

struct AppOptions {
    size_t command_threads = 0;  // 0: one per core, at least 4
};

// The application handle: configuration, data folders, shared states, the platform's
// services, the command table and the two pools. Commands, tasks and threads reach everything
// through it.
//
// Threads have owners. Each long-lived thread is an OwnedThread (or, one per job, an
// OwnedThreadGroup) kept in the shared state it serves, e.g. `RulesState::refresher`; its body
// returns soon after its stop token is requested. The App goes away in this order:
//   1. `stopping()` is requested and the main thread closed, so nothing waits on a main thread
//      that is busy joining;
//   2. every owned thread is stopped and joined, one line each in `stop_owned_threads`
//      (app.cpp): a new thread adds its line there;
//   3. the command pool, then the pool for blocking work, drop their queued jobs and join;
//   4. the states go, with what is left in them.
// The program itself never gets here: it ends at once after its event loop (main.cpp).
class App {
public:
    App(Config config, Paths paths, platform::Services services, AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Requested when the App starts to go away; work that the owned threads' tokens do not
    // reach (a refresh on the pool, say) gives up on it.
    std::stop_token stopping() const { return m_stopping.get_token(); }

    const Config& config() const { return m_config; }
    const Paths& paths() const { return m_paths; }

    template <class T>
    T& state() {
        if constexpr (std::is_same_v<T, CorkboardState>) return m_states.corkboard;
        else if constexpr (std::is_same_v<T, AdblockState>) return m_states.adblock;
        else if constexpr (std::is_same_v<T, PostStore>) return m_states.posts;
        else if constexpr (std::is_same_v<T, RulesState>) return m_states.rules;
        else if constexpr (std::is_same_v<T, UpdateState>) return m_states.update;
        else static_assert(!sizeof(T), "not a shared state");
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

private:
    void stop_owned_threads();

    std::stop_source m_stopping;
    Config m_config;
    Paths m_paths;
    platform::Services m_services;
    AppStates m_states;
    CommandRegistry m_commands;
    std::unique_ptr<ThreadPool> m_command_pool;
    std::unique_ptr<ThreadPool> m_blocking_pool;
    std::function<uint64_t()> m_clock;
};

// Sends an event to the `shell` page only. A failure to deliver is logged and dropped.
void emit_event(App& app, std::string_view name, const Json& payload);

// Tells the page that a data file could not be saved, whatever made the change (a command, the
// scheduler, start-up), so the window can say so: {"file": "posts.json", "message": the error}.
inline constexpr const char* save_failed_event = "corkboard://save-failed";
void emit_save_failed(App& app, std::string_view file, std::string_view error);

}  // namespace tessaline
