#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tessaline {

namespace fs = std::filesystem;

// The id a start on `data_dir` registers on the session bus. The desktop knows the program by
// the application id (its .desktop file, the window and the notifications carry it), so a start
// takes it whichever data folder the environment names, unless a program on another data folder
// already holds it on this bus: then it takes an id marked with its own folder, and the two run
// side by side, neither handing over to the other's window. `holder` is the data folder of the
// program holding the application id: none when no program does; an empty path for one that does
// not say, which is taken for another folder's.
std::string application_id(const fs::path& data_dir, const std::optional<fs::path>& holder);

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
