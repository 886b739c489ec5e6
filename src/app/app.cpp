/*
 * The constructor hands configuration and services to `AppServices`, then sets three hooks in the
 * states that call adblock, column and media code. `find_state` maps a type to one of the six
 * states. The destructor runs the stopping steps in order; `stop_after_failed_start` runs only the
 * first two.
 */
#include "app/app.hpp"

#include "adblock/adblock.hpp"
#include "columns/column_webviews.hpp"
#include "lib/error.hpp"

namespace tessaline {

App::App(Config config, Paths paths, platform::Services services, AppOptions options)
    : AppServices(std::move(config), std::move(paths), services, options.command_threads) {
    // Capture-free lambdas: each receives `AppServices` when the owning state calls it.
    m_states.adblock.filtered_views = [](AppServices& app) { return column_webviews(app); };
    m_states.rules.lists_changed = [](AppServices& app) { reconcile_adblock(app); };
    m_states.media.files_in_use = [](AppServices& app) { return media_files_in_use(app); };
}

App::~App() {
    begin_stopping();
    stop_owned_threads();
    stop_pools();
}

void App::stop_after_failed_start() {
    begin_stopping();
    stop_owned_threads();
}

void* App::find_state(std::type_index type) {
    if (type == typeid(CorkboardState)) return &m_states.corkboard;
    if (type == typeid(AdblockState)) return &m_states.adblock;
    if (type == typeid(MediaState)) return &m_states.media;
    if (type == typeid(PostStore)) return &m_states.posts;
    if (type == typeid(RulesState)) return &m_states.rules;
    if (type == typeid(UpdateState)) return &m_states.update;
    // Any type outside `AppStates` is an `Error`.
    throw Error(std::string("not a shared state: ") + type.name());
}

void App::stop_owned_threads() {
    auto& states = m_states;
    // Each owned thread is stopped and joined in turn.
    states.rules.refresher.stop_and_join();
    states.posts.scheduler.stop_and_join();
    states.adblock.converters.stop_and_join();
    // A check or an installation running on a pool gives up with the thread.
    states.update.stopping.request_stop();
    states.update.updater.stop_and_join();
}

}  // namespace tessaline
