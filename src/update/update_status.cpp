/*
 * Turns the self-update status into the JSON the page reads, and builds the starting status.
 * update_status_json writes every key each time, with any empty optional written as null through
 * or_null. default_update_status takes the running version and release page from the configuration
 * and switches to disabled, with the fixed message, when the build has no release settings.
 */
#include "update/update_status.hpp"

#include "platform/app_services.hpp"
#include "update/update_state.hpp"
#include "lib/semver.hpp"
#include "update/updater.hpp"

namespace tessaline {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    // An empty optional still produces its key, with the value null, so the page never meets a
    // missing field.
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

const char* update_phase_text(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::idle: return "idle";
        case UpdatePhase::checking: return "checking";
        case UpdatePhase::available: return "available";
        case UpdatePhase::downloading: return "downloading";
        case UpdatePhase::installing: return "installing";
        case UpdatePhase::up_to_date: return "upToDate";
        case UpdatePhase::error: return "error";
        case UpdatePhase::disabled: return "disabled";
    }
    // Reached only for a value outside the listed enumerators; it is shown as idle.
    return "idle";
}

Json update_status_json(const UpdateStatus& s) {
    Json j = Json::object();
    j["phase"] = update_phase_text(s.phase);
    j["currentVersion"] = s.current_version;
    j["version"] = or_null(s.version);
    j["notes"] = or_null(s.notes);
    j["date"] = or_null(s.date);
    j["downloaded"] = s.downloaded;
    j["total"] = or_null(s.total);
    j["message"] = s.message;
    j["checkedAt"] = or_null(s.checked_at);
    j["manual"] = s.manual;
    j["skipped"] = s.skipped;
    j["releasesUrl"] = s.releases_url;
    return j;
}

std::string running_version_text(const AppServices& app) {
    try {
        // Parsing and printing again gives the semantic-version form; a configured version that
        // does not parse is passed on unchanged instead of failing.
        return semver::Version::parse(app.config().version).to_string();
    } catch (const semver::ParseError&) {
        return app.config().version;
    }
}

UpdateStatus default_update_status(const AppServices& app) {
    UpdateStatus s;
    s.current_version = running_version_text(app);
    s.releases_url = app.config().releases_url;
    // Otherwise the phase stays idle and the message empty.
    if (!updates_built_in(app.config().updater)) {
        s.phase = UpdatePhase::disabled;
        s.message = updates_off_message;
    }
    return s;
}

}  // namespace tessaline
