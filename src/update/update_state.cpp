#include "update/update_state.hpp"

#include <fmt/format.h>

#include "platform/app_services.hpp"
#include "lib/data_limits.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "update/executable_install.hpp"
#include "update/update_check.hpp"

namespace tessaline {

void emit_update(AppServices& app, const UpdateStatus& status) { emit_event(app, update_event, update_status_json(status)); }

UpdateStatus change_update_status(AppServices& app, const std::function<void(UpdateStatus&, UpdateData&)>& change) {
    UpdateStatus before, after;
    {
        auto data = app.state<UpdateState>().data.lock();
        before = data->status ? *data->status : default_update_status(app);
        after = before;
        change(after, *data);
        data->status = after;
    }
    if (after != before) emit_update(app, after);
    return after;
}

UpdateStatus mark_download_finished(AppServices& app) {
    return change_update_status(app, [](UpdateStatus& s, UpdateData&) {
        s.phase = UpdatePhase::installing;
        if (s.total) s.downloaded = *s.total;
    });
}

UpdateStatus mark_relaunching(AppServices& app) {
    return change_update_status(app, [](UpdateStatus& s, UpdateData& d) {
        d.installing = false;
        s.phase = UpdatePhase::installing;
        s.message = "Relaunching\u2026";
    });
}

UpdateStatus current_update_status(AppServices& app) {
    auto data = app.state<UpdateState>().data.lock();
    return data->status ? *data->status : default_update_status(app);
}

fs::path update_state_path(const AppServices& app) { return app.paths().app_data_file("update.json"); }

std::optional<std::string> read_skipped_version(std::string_view text) {
    try {
        Json stored = parse_json(text);
        if (!stored.is_object()) return std::nullopt;
        auto skipped = stored.find("skipped");
        if (skipped == stored.end() || !skipped->is_string()) return std::nullopt;
        return skipped->get<std::string>();
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

std::string stored_update_text(const std::string& skipped) {
    Json stored = Json::object();
    stored["skipped"] = skipped;
    return to_pretty(stored);
}

UpdateStatus skip_update(AppServices& app, const std::string& version) {
    // Written first, through a temporary file: when it cannot be written, nothing in memory
    // changes and the file on disk stays whole.
    try {
        fs::path path = update_state_path(app);
        write_file_atomic(path, stored_update_text(version), with_extension(path, "json.tmp"));
    } catch (const Error& e) {
        emit_save_failed(app, "update.json", e.what());
        throw;
    }
    return change_update_status(app, [&](UpdateStatus& s, UpdateData& d) {
        d.skipped = version;
        s.skipped = s.version && *s.version == version;
    });
}

namespace {

void set_update_state_aside(const fs::path& path, const std::string& reason) {
    try {
        fs::path kept = set_aside(path, with_extension(path, "json.broken"));
        log::warn(log::update, "update.json is refused ({}); moved it to {}", reason, kept.filename().string());
    } catch (const Error& e) {
        log::warn(log::update, "update.json is refused ({}) and could not be moved aside: {}", reason, e.what());
    }
}

}  // namespace

void init_update_state(AppServices& app) {
    std::optional<std::string> skipped;
    try {
        fs::path path = update_state_path(app);
        try {
            if (auto text = read_file_if_exists(path, limits::update_state_file)) skipped = read_skipped_version(*text);
        } catch (const FileError& e) {
            // An unreadable file skips nothing, silently. One that is no regular file or far too
            // large is set aside unread, so that the next save cannot put anything over it.
            if (e.refused()) set_update_state_aside(path, e.what());
        }
    } catch (const Error& e) {
        log::warn(log::update, "cannot resolve the update state file: {}", e.what());
    }
    UpdateState& state = app.state<UpdateState>();
    if (state.options.executable.empty()) {
        // Resolved now: once the file is replaced, the system names the running one "(deleted)".
        try {
            state.options.executable = running_executable();
        } catch (const fs::filesystem_error&) {
            // Left empty: an installation resolves it again and fails with the reason.
        }
    }
    {
        auto data = state.data.lock();
        data->skipped = skipped;
        data->status = default_update_status(app);
    }
    // A build with nothing to update from has no checks to run.
    if (updates_built_in(app.config().updater)) start_updater_thread(app);
}

}  // namespace tessaline
