#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace tessaline {

class AppServices;

// In the order the page knows them. `disabled`: this build has nothing to update from.
enum class UpdatePhase { idle, checking, available, downloading, installing, up_to_date, error, disabled };

const char* update_phase_text(UpdatePhase phase);  // "idle", ..., "upToDate", ...

// What the page is told about self-update, in answers and in `corkboard://update`.
struct UpdateStatus {
    UpdatePhase phase = UpdatePhase::idle;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    uint64_t downloaded = 0;
    std::optional<uint64_t> total;
    std::string message;  // empty when there is nothing to say
    std::optional<int64_t> checked_at;  // Unix milliseconds of the end of the last check
    bool manual = false;
    bool skipped = false;
    std::string releases_url;

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// Every key in order; an absent value is null, never left out.
Json update_status_json(const UpdateStatus& status);

// The running version in semantic-version form.
std::string running_version_text(const AppServices& app);

// Idle (disabled in a build without release settings), with the running version and the
// release page, nothing else known.
UpdateStatus default_update_status(const AppServices& app);

}  // namespace tessaline
