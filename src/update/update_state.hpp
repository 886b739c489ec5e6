#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "update/update_status.hpp"
#include "update/updater.hpp"

namespace tessaline {

namespace fs = std::filesystem;

// Everything behind the one lock of self-update.
struct UpdateData {
    std::optional<UpdateStatus> status;  // none only before start-up
    std::optional<Release> offered;      // the release found by the last successful check
    std::optional<std::string> skipped;  // from update.json and `skip_update`
    bool installing = false;             // from the start of an installation until it fails or relaunches
};

// What self-update is given besides the configuration. The program takes the defaults; tests
// put their own in place before start-up.
struct UpdateOptions {
    UpdaterOptions component;
    std::chrono::milliseconds first_delay = std::chrono::seconds(20);
    std::chrono::milliseconds period = std::chrono::seconds(21'600);  // from the end of one check to the next
    std::chrono::milliseconds progress_interval{150};
    // Waits, true when the whole time passed; empty: `sleep_unless_stopped`.
    std::function<bool(const std::stop_token&, std::chrono::milliseconds)> sleep;
    // The clock of the progress reports; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    fs::path executable;  // what an installation replaces; empty: the running program
    // Starts the installed program in the place of this one; empty: `relaunch_as`.
    std::function<void(const fs::path& executable)> relaunch;
};

struct UpdateState {
    Guarded<UpdateData> data;
    UpdateOptions options;  // set before start-up, only read afterwards
    // Asks a running check or installation to give up: the program is ending.
    std::stop_source stopping;
    // `tessaline-updater`; the last member, so that it stops before the rest goes.
    OwnedThread updater;
};

inline constexpr const char* update_event = "corkboard://update";

// Sends `corkboard://update` to the shell page; a failure to send is ignored.
void emit_update(AppServices& app, const UpdateStatus& status);

// Applies one change to the status (and the rest of the state) under the lock, then sends the
// new status when it differs from the old one, after the lock is released. Answers it.
UpdateStatus change_update_status(AppServices& app, const std::function<void(UpdateStatus&, UpdateData&)>& change);
// The two fixed changes: the download is complete; the program is about to start again.
UpdateStatus mark_download_finished(AppServices& app);
UpdateStatus mark_relaunching(AppServices& app);

// The stored status, or the default one (which is then not stored).
UpdateStatus current_update_status(AppServices& app);

// update.json in the app data folder, which is created with its parents. Throws Error.
fs::path update_state_path(const AppServices& app);
// The skipped version of an update.json text; none for anything that is not such a record.
std::optional<std::string> read_skipped_version(std::string_view text);
// The file's text for a skipped version: pretty, two-space indent, no final line break.
std::string stored_update_text(const std::string& skipped);

// `skip_update`: remembers `version` in update.json, then marks the status. Throws Error with
// the folder or write error's text, changing nothing.
UpdateStatus skip_update(AppServices& app, const std::string& version);

// The start-up step: the skipped version from update.json, the initial status, then the
// updater thread. Throws Error "failed to start the updater thread: ..." when it cannot start.
void init_update_state(AppServices& app);

}  // namespace tessaline
