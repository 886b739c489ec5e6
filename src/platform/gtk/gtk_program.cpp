#include "platform/gtk/gtk_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "adblock/adblock.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline::platform::gtk {
namespace {

// Every way out of the program ends here. Nothing more runs and nothing is saved: every save
// was complete when its change was reported, and whatever is in flight (a conversion, a
// download) is cut off. Threads may still be at work, so no global or static destructor may
// run under them: flush the log and end the process at once.
[[noreturn]] void end_process(int code) {
    log::flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

void run_program(RunOptions options) {
    try {
        DesktopOptions desktop_options;
        try {
            desktop_options.default_profile_dir = (Paths::from_environment().local_data_dir() / "default-profile").string();
        } catch (const std::exception&) {
            // No data folder: the default profile stays in memory.
        }
        // The App's first state needs the built-in rules bundle: it is unpacked while GTK starts,
        // and the built-in filter lists are hashed then, off the main thread.
        std::jthread unpack_rules([] { lists_fingerprint(*built_in_rules()); });
        // Like the App, the desktop is never torn down: the process ends without it.
        auto* desktop = new GtkDesktop(desktop_options);
        unpack_rules.join();
        end_process(run(desktop->services(), *desktop, std::move(options)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Tessaline: %s\n", e.what());
        end_process(1);
    }
}

}  // namespace tessaline::platform::gtk
