#pragma once
#include "adblock/adblock_state.hpp"
#include "columns/corkboard_state.hpp"
#include "media/media_state.hpp"
#include "platform/app_services.hpp"
#include "posts/post_store.hpp"
#include "rules/rules_state.hpp"
#include "update/update_state.hpp"

namespace tessaline {

// The shared states, in the order they are registered. Each lives as long as the App.
struct AppStates {
    CorkboardState corkboard;
    AdblockState adblock;
    MediaState media;
    PostStore posts;
    RulesState rules;
    UpdateState update;
};

struct AppOptions {
    size_t command_threads = 0;  // 0: one per core, at least 4
};

// The application: the services every subsystem reaches (AppServices) and the shared states.
// Commands, tasks and threads reach everything through AppServices. It wires the subsystems
// that make later ones act (a rules refresh recompiling the filters, say) with the hooks in
// their states, before any thread starts.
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
class App : public AppServices {
public:
    App(Config config, Paths paths, platform::Services services, AppOptions options = {});
    ~App() override;

    // A start that failed goes no further: steps 1 and 2 above, on the main thread once its
    // loop has ended. The rest stays as it is for the end of the process.
    void stop_after_failed_start();

protected:
    void* find_state(std::type_index type) override;

private:
    void stop_owned_threads();

    AppStates m_states;
};

}  // namespace tessaline
