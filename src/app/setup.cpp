#include <fmt/format.h>

#include "columns/corkboard_store.hpp"
#include "lib/log.hpp"
#include "app/run.hpp"
#include "posts/post_store.hpp"
#include "posts/scheduler.hpp"
#include "rules/rules_cache.hpp"
#include "rules/rules_refresh.hpp"
#include "update/update_state.hpp"

namespace tessaline {

platform::ShellSettings shell_settings(const App& app) {
    platform::ShellSettings s;
    s.content_security_policy = app.config().content_security_policy;
    s.init_scripts = {"Object.freeze(Object.prototype);"};
    try {
        s.shell_data_dir = (app.paths().local_data_dir() / "shell").string();
    } catch (const Error&) {
        // Without a data folder the shell keeps its storage in memory only.
    }
    return s;
}

void setup(App& app) {
    // 1-2. The window `main` and the `shell` web view over its whole inner area.
    app.window().create_main_window(shell_settings(app));
    // 3. The cached rules bundle, before any column is built.
    init_rules(app);
    // 4. The stored corkboard, then its column web views.
    load_corkboard(app);
    // 5. The stored posts, then the scheduler thread, which holds the wake channel's receiving end.
    start_scheduler(app, load_posts(app));
    // 6. The rules refresh thread.
    start_rules_updater(app);
    // 7. The update state from update.json, then the updater thread.
    init_update_state(app);
}

}  // namespace tessaline
