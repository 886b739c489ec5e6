#pragma once
#include "app/app.hpp"
#include "platform/event_loop.hpp"

namespace tessaline {

// What the program is built with. Only test builds of the program change it.
struct RunOptions {
    Config config = Config::built_in();
    UpdateOptions update;  // what self-update is given besides the configuration
    UpdaterSchedule rules;  // when the rules bundle is refreshed
    ColumnSiteProvider sites;  // where the networks are; empty: the catalogue
};

// What start-up would otherwise do first on the main thread, safe on any thread before `run`:
// the built-in rules bundle is unpacked and its filter lists hashed. The desktop runs it while
// it starts.
void prepare_run();

// Assembles the application on the main thread and runs the event loop until it ends.
int run(platform::Services services, platform::EventLoop& loop, RunOptions options = {});

// The set-up hook: the window `main` with the `shell` view, then each subsystem's start-up step
// in order. Throws Error when start-up must end.
void setup(App& app);

// The settings of the window `main` and its `shell` web view.
platform::ShellSettings shell_settings(const App& app);

}  // namespace tessaline
