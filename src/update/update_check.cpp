/*
 * Checks for a newer program release, installs it and relaunches the program, reporting every step
 * through UpdateStatus in UpdateState::data. run_update_check and install_update each first claim
 * the shared state under its lock, the one by the phase "checking" and the other by the installing
 * flag, so checks and installations exclude one another. A check stores the release it finds as
 * the offer, and install_update downloads, verifies, writes and execs that offer. Each status
 * change goes through change_update_status, which emits the status when it differs. updater_loop
 * repeats checks on the thread that start_updater_thread creates, and stopping that thread also
 * aborts requests under way.
 */
#include "update/update_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "platform/app_services.hpp"
#include "posts/post_store.hpp"
#include "lib/log.hpp"
#include "update/executable_install.hpp"
#include "update/update_state.hpp"
#include "update/update_texts.hpp"

namespace tessaline {
namespace {

using Clock = std::chrono::steady_clock;

bool only_white_space(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Forgets the offered release and what the status shows of it; the skipped version in UpdateData
// is kept.
void clear_release(UpdateStatus& s, UpdateData& d) {
    s.version.reset();
    s.notes.reset();
    s.date.reset();
    s.skipped = false;
    d.offered.reset();
}

// The offer is left in place so the installation can be tried again; installing is cleared so a
// later install_update can claim it.
UpdateStatus fail_installation(AppServices& app, const UpdateError& error, const Release& release) {
    log::error(log::update, "update install failed: {}", error.what());
    return change_update_status(app, [&](UpdateStatus& s, UpdateData& d) {
        d.installing = false;
        s.phase = UpdatePhase::error;
        s.message = install_error_message(error, release);
        s.manual = true;
    });
}

// The new program is in place and the old one gone, so there is nothing to try again: the
// offer goes, and the user is told to start the program.
UpdateStatus fail_start(AppServices& app, const Release& release, const fs::path& target, const std::string& error) {
    const std::string version = release.version.to_string();
    log::error(log::update, "update {} was installed at {} but could not be started: {}", version, target.string(),
               error);
    return change_update_status(app, [&](UpdateStatus& s, UpdateData& d) {
        d.installing = false;
        clear_release(s, d);
        s.phase = UpdatePhase::error;
        s.message = not_started_message(version, error);
        s.manual = true;
    });
}

// An executable set in the options takes precedence; otherwise the path is resolved now through
// /proc/self/exe.
fs::path install_target(const UpdateOptions& options) {
    return options.executable.empty() ? running_executable() : options.executable;
}

}  // namespace

UpdateStatus run_update_check(AppServices& app, bool manual) {
    UpdateState& state = app.state<UpdateState>();
    // Nothing to check against: the status says so, quietly, and no server is asked.
    if (!updates_built_in(app.config().updater))
        return change_update_status(app, [&](UpdateStatus& s, UpdateData&) {
            s.phase = UpdatePhase::disabled;
            s.message = updates_off_message;
            s.manual = manual;
        });
    UpdateStatus checking;
    {
        auto data = state.data.lock();
        // The default status stands in until one has been stored.
        checking = data->status ? *data->status : default_update_status(app);
        // The busy test and the move to "checking" share one hold of the lock, so two checks
        // never run at once, nor a check during an installation.
        if (data->installing || (data->status && data->status->phase == UpdatePhase::checking)) return checking;
        checking.phase = UpdatePhase::checking;
        checking.manual = manual;
        checking.message.clear();
        data->status = checking;
    }
    emit_update(app, checking);

    std::optional<Release> release;
    std::optional<UpdateError> error;
    try {
        // The request is abandoned once state.stopping is requested, which the updater thread's
        // stop triggers.
        Updater updater(app.config().updater, running_version_text(app), state.options.component);
        release = updater.check(state.stopping.get_token());
    } catch (const UpdateError& e) {
        error = e;
    } catch (const std::exception& e) {
        // Any other failure (an HTTP client that cannot be made) ends the check all the same:
        // left "checking", the status would answer every later check busy.
        error = UpdateError(UpdateErrorKind::other, e.what());
    }
    const auto now = static_cast<int64_t>(app.now_ms());
    if (error) log::warn(log::update, "update check failed: {}", error->what());
    if (release)
        log::info(log::update, "update available: {} (running {})", release->version.to_string(), release->running_version);
    return change_update_status(app, [&](UpdateStatus& s, UpdateData& d) {
        // Every outcome resets the download progress and the message left by earlier phases; only
        // an error then sets a new message.
        s.checked_at = now;
        s.downloaded = 0;
        s.total.reset();
        s.message.clear();
        if (error) {
            s.phase = UpdatePhase::error;
            s.message = update_error_message(*error);
            clear_release(s, d);
        } else if (!release) {
            s.phase = UpdatePhase::up_to_date;
            clear_release(s, d);
        } else {
            s.phase = UpdatePhase::available;
            s.version = release->version.to_string();
            // Notes that are only white space, e.g. "\n  ", are shown as none.
            s.notes = release->notes && !only_white_space(*release->notes) ? release->notes : std::nullopt;
            auto date = release->manifest.find("pub_date");
            // pub_date is read only when the manifest holds it as a string; any other type leaves
            // the date unset.
            s.date = date != release->manifest.end() && date->is_string() ? std::optional(date->get<std::string>())
                                                                          : std::nullopt;
            // The release is marked skipped only when the stored skipped version equals its
            // version text exactly.
            s.skipped = d.skipped && *d.skipped == *s.version;
            // The newest check replaces the offer, so install_update installs what this check
            // found.
            d.offered = *release;
        }
    });
}

UpdateStatus install_update(AppServices& app) {
    UpdateState& state = app.state<UpdateState>();
    const UpdateOptions& options = state.options;
    Release release;
    {
        auto data = state.data.lock();
        // With nothing offered, or an installation already claimed, the status is answered
        // unchanged.
        if (!data->offered || data->installing) return data->status ? *data->status : default_update_status(app);
        data->installing = true;
        release = *data->offered;  // our own copy: the offer stays if this installation fails
    }
    change_update_status(app, [](UpdateStatus& s, UpdateData&) {
        s.phase = UpdatePhase::downloading;
        s.downloaded = 0;
        s.total.reset();
        s.message.clear();
    });

    // This is the same token the check uses, so stopping the updater thread aborts the download
    // too.
    const std::stop_token stop = state.stopping.get_token();
    fs::path target;
    try {
        Updater updater(app.config().updater, running_version_text(app), options.component);
        // options.clock replaces the steady clock when set, so progress timing can be driven from
        // outside.
        auto clock = options.clock ? options.clock : [] { return Clock::now(); };
        ProgressThrottle throttle(options.progress_interval, clock());
        uint64_t received = 0;
        std::string bytes = updater.download(
            release,
            [&](size_t length, std::optional<uint64_t> content_length) {
                // received counts every chunk, including those the throttle holds back, so the
                // next report shows the full amount.
                received += length;
                if (!throttle.due(clock())) return;
                change_update_status(app, [&](UpdateStatus& s, UpdateData&) {
                    s.downloaded = received;
                    s.total = content_length;
                });
            },
            stop);
        // Moves to "installing", and a known length fills the progress, e.g. 9000 downloaded of
        // 10000 becomes 10000.
        mark_download_finished(app);
        // Nothing downloaded is put in place, let alone run, before its signature checks out.
        updater.verify(release, bytes);
        semver::Version running = semver::Version::parse(running_version_text(app));
        // An equal version is refused as well as an older one, so the running release is never
        // installed again here.
        if (release.version <= running)
            throw UpdateError(UpdateErrorKind::other, fmt::format("{} is not newer than the running {}; it is not installed",
                                                                  release.version.to_string(), running.to_string()));
        target = install_target(options);
        try {
            replace_executable(target, bytes);
        } catch (const Error& e) {
            // The Error is rethrown as UpdateError so the handler below builds its message from
            // the file error's text.
            throw UpdateError(UpdateErrorKind::other, e.what());
        }
    } catch (const UpdateError& e) {
        return fail_installation(app, e, release);
    } catch (const std::exception& e) {
        return fail_installation(app, UpdateError(UpdateErrorKind::other, e.what()), release);
    }

    log::info(log::update, "update {} installed; relaunching", release.version.to_string());
    // No post is cut off by the relaunch.
    auto gate = close_sending_gate(app, stop);
    // When the gate is not held, no relaunch is made and the status is answered as it stands; the
    // new file is already in place.
    if (!gate.owns_lock()) return current_update_status(app);
    UpdateStatus relaunching = mark_relaunching(app);
    try {
        // A relaunch set in the options is called instead of relaunch_as, and relaunching reaches
        // the caller only when that call returns.
        if (options.relaunch) options.relaunch(target);
        else relaunch_as(target);
    } catch (const std::exception& e) {
        return fail_start(app, release, target, e.what());
    }
    return relaunching;
}

void open_releases(AppServices& app) { app.browser().open(app.config().releases_url); }

void updater_loop(AppServices& app, const std::stop_token& stop) {
    const UpdateOptions& options = app.state<UpdateState>().options;
    // This sleep takes the token first, the reverse of the rules loop's sleep.
    auto sleep = options.sleep ? options.sleep : [](const std::stop_token& s, std::chrono::milliseconds d) {
        return sleep_unless_stopped(s, d);
    };
    if (!sleep(stop, options.first_delay)) return;
    for (;;) {
        try {
            run_update_check(app, false);
        } catch (const std::exception& e) {
            // The thread outlives a failed check; the next one comes a period later.
            log::error(log::update, "update check failed: {}", e.what());
        }
        // Unlike the rules loop, there is no stop test before the sleep; the loop ends when the
        // sleep reports that it was stopped.
        if (!sleep(stop, options.period)) return;
    }
}

void start_updater_thread(AppServices& app) {
    UpdateState& state = app.state<UpdateState>();
    try {
        state.updater = OwnedThread("tessaline-updater", [&app, &state](std::stop_token stop) {
            // Stopping the thread also abandons the request of a check it is running.
            std::stop_callback abandon(stop, [&state] { state.stopping.request_stop(); });
            updater_loop(app, stop);
        });
    } catch (const std::system_error& e) {
        // Unlike the rules updater, a failure to start the thread is passed to the caller as
        // Error.
        throw Error(fmt::format("failed to start the updater thread: {}", e.what()));
    }
}

}  // namespace tessaline
