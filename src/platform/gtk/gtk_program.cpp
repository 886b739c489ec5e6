#include "platform/gtk/gtk_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "lib/paths.hpp"
#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {

void run_program(RunOptions options) {
    try {
        DesktopOptions desktop_options;
        try {
            desktop_options.default_profile_dir = (Paths::from_environment().local_data_dir() / "default-profile").string();
        } catch (const std::exception&) {
            // No data folder: the default profile stays in memory.
        }
        // Like the App, the desktop outlives the loop: background threads may still use it, so the
        // process ends without tearing either down.
        auto* desktop = new GtkDesktop(desktop_options);
        int code = run(desktop->services(), *desktop, std::move(options));
        std::fflush(nullptr);
        std::_Exit(code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Tessaline: %s\n", e.what());
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

}  // namespace tessaline::platform::gtk
