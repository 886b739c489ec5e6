#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaline::testing {

// Starts the built program with the test's environment, each "NAME=value" of `set` taking the
// place of that variable, and its standard error appended to `log`. Answers the pid, or -1.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log);
// The same for another build of the program, given `args` after its name.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log,
                    const std::filesystem::path& binary, const std::vector<std::string>& args);

// Ends the program (SIGTERM, then SIGKILL after five seconds) and reaps it; `pid` becomes -1.
void stop_program(pid_t& pid);

}  // namespace tessaline::testing
