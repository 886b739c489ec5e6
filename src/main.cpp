#include <cstdio>
#include <cstdlib>
#include <exception>

#include "lib/paths.hpp"
#include "app/run.hpp"
#include "platform/gtk/gtk_desktop.hpp"

int main() {
    try {
        tessaline::platform::gtk::DesktopOptions options;
        try {
            options.default_profile_dir =
                (tessaline::Paths::from_environment().local_data_dir() / "default-profile").string();
        } catch (const std::exception&) {
            // No data folder: the default profile stays in memory.
        }
        // Like the App, the desktop outlives the loop: background threads may still use it, so the
        // process ends without tearing either down.
        auto* desktop = new tessaline::platform::gtk::GtkDesktop(options);
        int code = tessaline::run(desktop->services(), *desktop);
        std::fflush(nullptr);
        std::_Exit(code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Tessaline: %s\n", e.what());
        return 1;
    }
}
