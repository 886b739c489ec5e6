#include "app/run.hpp"

#include <cstdio>

#include "adblock/adblock.hpp"
#include "commands/commands.hpp"
#include "lib/log.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {

void prepare_run() { lists_fingerprint(*built_in_rules()); }

int run(platform::Services services, platform::EventLoop& loop, RunOptions options) {
    log::init_from_environment();
    // The states are registered by constructing the App, in the order of AppStates. It is never
    // destroyed: the process ends at once after the loop, cutting its threads off.
    App& app = *new App(std::move(options.config), Paths::from_environment(), services);
    app.state<UpdateState>().options = std::move(options.update);
    app.state<RulesState>().schedule = std::move(options.rules);
    app.state<CorkboardState>().site_provider = std::move(options.sites);
    register_all_commands(app.commands());
    loop.set_command_handler([&app](CommandRequest request, Resolver resolve) {
        return dispatch_command(app, std::move(request), std::move(resolve));
    });
    return loop.run([&app, &loop] {
        try {
            setup(app);
        } catch (const std::exception& e) {
            log::error(log::lib, "Failed to setup app: {}", e.what());
            std::fprintf(stderr, "Failed to setup app: %s\n", log::escape_controls(e.what()).c_str());
            loop.quit(1);
        }
    });
}

}  // namespace tessaline
