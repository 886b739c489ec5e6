#include "platform/gtk/gtk_program.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "lib/instance.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "platform/gtk/gtk_desktop.hpp"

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

// A start that cannot go on says why on the standard error stream and, once GTK has started
// (there is a display), in a window: started from the desktop, nothing else would tell the user.
// It ends with status 1 when the user has closed that window.
[[noreturn]] void end_failed_start(GtkDesktop* desktop, const std::string& text) {
    std::fprintf(stderr, "%s\n", log::escape_controls(text).c_str());
    if (desktop) desktop->show_fatal_error(text);
    end_process(1);
}

// One program per data folder. A start on the session bus of the program that has the folder
// hands over to it (that one presents its window); a start from elsewhere (another login of the
// same user) finds the folder locked. Either ends here, before anything in the folder is read
// or written: a second program would repair the first one's post in flight and send it again.
void claim_data_folder(GtkDesktop& desktop, const fs::path& data_dir) {
    bool held = !desktop.claim_application(app_identifier, data_dir.string());
    if (held) {
        std::string id = application_id(data_dir, fs::path(desktop.holder_data_folder()));
        // Held by a program on another data folder: this one runs beside it under its folder's id,
        // which only a program on this folder holds.
        if (id != app_identifier) held = !desktop.claim_application(id, data_dir.string());
    }
    if (held && desktop.hand_over()) end_process(0);
    // Here too when the holder did not answer: it may be ending, and the lock decides.
    auto lock = DataFolderLock::take(data_dir);
    switch (lock.outcome) {
        case DataFolderLock::Outcome::taken: return;
        case DataFolderLock::Outcome::held:
            end_failed_start(&desktop,
                             fmt::format("Tessaline is already running on this data folder ({})", data_dir.string()));
        case DataFolderLock::Outcome::blocked:
            // Every start would get this far: none may go on while the folder can be written.
            end_failed_start(&desktop, fmt::format("Tessaline cannot lock its data folder: {}. Move it away and start "
                                                   "again.",
                                                   lock.error));
        case DataFolderLock::Outcome::unavailable:
            // Nothing can be saved there either; set-up reports what it cannot read or make.
            log::warn(log::lib, "the data folder is not locked: {}", lock.error);
            return;
    }
}

}  // namespace

void run_program(RunOptions options, std::function<void(GtkDesktop&)> prepare) {
    GtkDesktop* desktop = nullptr;
    try {
        log::init_from_environment();
        std::optional<fs::path> data_dir;
        DesktopOptions desktop_options;
        try {
            data_dir = Paths::from_environment().local_data_dir();
            desktop_options.default_profile_dir = (*data_dir / "default-profile").string();
        } catch (const std::exception&) {
            // No data folder: the default profile stays in memory.
        }
        // The App's first state needs the built-in rules bundle: it is unpacked while GTK starts,
        // off the main thread.
        std::jthread unpack_rules([] { prepare_run(); });
        // Like the App, the desktop is never torn down: the process ends without it.
        desktop = new GtkDesktop(desktop_options);
        if (data_dir) claim_data_folder(*desktop, *data_dir);
        if (prepare) prepare(*desktop);
        unpack_rules.join();
        end_process(run(desktop->services(), *desktop, std::move(options)));
    } catch (const std::exception& e) {
        // No desktop when GTK could not start: then the standard error stream is all there is.
        end_failed_start(desktop, fmt::format("error while running Tessaline: {}", e.what()));
    }
}

}  // namespace tessaline::platform::gtk
