#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The processes of the test's own session (tests/support/with-display gives it a process
// namespace of its own, so they are the test's and its programs'), read from /proc.

namespace tessaline::testing {

namespace fs = std::filesystem;

// Every process of the session that holds a file in `folder` (or the folder itself) open.
std::vector<pid_t> processes_holding(const fs::path& folder);
// How many processes of the session have a kernel name (cut to 15 characters) starting with `name`.
int processes_named(const std::string& name);
// The process's open file descriptors and its threads; -1 when it is gone.
int open_descriptors(pid_t pid);
int thread_count(pid_t pid);

// Watches one process through a descriptor of its own, which a later process with the same id
// cannot take over.
class ProcessWatch {
public:
    explicit ProcessWatch(pid_t pid);
    ~ProcessWatch();
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ProcessWatch& operator=(ProcessWatch&&) = delete;

    pid_t pid() const { return m_pid; }
    bool exited() const;

private:
    pid_t m_pid;
    int m_fd;
};

std::vector<ProcessWatch> watch_all(const std::vector<pid_t>& pids);

}  // namespace tessaline::testing
