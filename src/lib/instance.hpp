#pragma once
#include <filesystem>
#include <string>

namespace tessaline {

namespace fs = std::filesystem;

// The id a start registers on the session bus. The data folder at its usual place
// ($HOME/.local/share/com.hadrow.tessaline) gets the plain application id; any other data folder
// gets the id with a mark of that folder, so that starts on two data folders never hand over
// to each other. `home` may be empty (no HOME).
std::string application_id(const fs::path& data_dir, const fs::path& home);

// The name of the lock file in the data folder.
inline constexpr const char* instance_lock_name = "instance.lock";

// A lock on the data folder, held until the process ends: the kernel lets it go with the
// process, so a crash never leaves it behind. It is never released before that.
class DataFolderLock {
public:
    enum class Outcome {
        taken,
        held,         // another process holds it
        unavailable,  // the folder or its lock file cannot be made or opened; `error` says why
        blocked,      // something that is not a lock file stands in its place; `error` says what
    };
    struct Result {
        Outcome outcome;
        std::string error;
    };
    // Creates the folder when it is missing and takes the lock without waiting.
    static Result take(const fs::path& data_dir);
};

}  // namespace tessaline
