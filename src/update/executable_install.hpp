#pragma once
#include <filesystem>
#include <string_view>

namespace tessaline {

namespace fs = std::filesystem;

// The file the running program was started from, resolved now (once it is replaced, the
// system names the old one "(deleted)").
fs::path running_executable();

// Puts `bytes` in the place of `target` in one step: a temporary file in the same folder,
// written, given the old file's mode, flushed, then renamed over it; the folder is flushed too.
// On failure the target is untouched and the temporary file removed. Throws Error saying which
// step failed, e.g. when the folder cannot be written.
void replace_executable(const fs::path& target, std::string_view bytes);

// Starts `executable` in the place of this process, with the same arguments and environment.
// Returns only on failure, by throwing Error with the system's reason ("Exec format error").
[[noreturn]] void relaunch_as(const fs::path& executable);

}  // namespace tessaline
