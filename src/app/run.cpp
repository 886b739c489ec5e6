#include "app/run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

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
    std::optional<std::string> failure;
    int code = loop.run([&app, &loop, &failure] {
        try {
            setup(app);
        } catch (const std::exception& e) {
            failure = fmt::format("Failed to setup app: {}", e.what());
            log::error(log::lib, "{}", *failure);
            std::fprintf(stderr, "%s\n", log::escape_controls(*failure).c_str());
            loop.quit(1);
        }
    });
    if (failure) {
        // Started from the desktop, the standard error stream reaches no one: the user is told in
        // a window. The threads of the failed start end first, so nothing acts meanwhile.
        app.stop_after_failed_start();
        app.window().show_fatal_error(*failure);
    }
    return code;
}

}  // namespace tessaline
