/*
 * Reads /proc to find the processes of the session, those holding files under a folder or having a
 * given kernel name, and to count a process's descriptors and threads. Every listing goes through
 * entries_of, which turns a folder that vanishes or fails mid-read into an empty result or -1
 * rather than an exception, since any process may end while it is read. ProcessWatch keeps a pidfd
 * per process, so exited() still speaks of that process after its id is reused.
 */
#include "gui/session_processes.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <utility>

namespace tessaline::testing {

namespace {

// The entries of a folder of /proc, or nothing when it cannot be read; its process may end
// while it is read.
std::optional<std::vector<fs::path>> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // increment(ec) reports errors through ec instead of throwing, and the loop stops at the first
    // one, so a folder whose process ends mid-listing yields nullopt.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path());
    if (ec) return std::nullopt;
    return out;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> out;
    for (const auto& entry : entries_of("/proc").value_or(std::vector<fs::path>{})) {
        const std::string name = entry.filename();
        // Only all-digit names are process ids; the other entries of /proc are skipped.
        if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

int entries_in(const fs::path& dir) {
    auto entries = entries_of(dir);
    // -1 tells a gone process apart from one with no entries.
    return entries ? static_cast<int>(entries->size()) : -1;
}

// Debian 12's C library declares pidfd_open without C linkage, so it cannot be linked from C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

}  // namespace

std::vector<pid_t> processes_holding(const fs::path& folder) {
    std::error_code ec;
    // Canonical form, so that it compares with the absolute targets the kernel gives for
    // descriptor links.
    const std::string dir = fs::weakly_canonical(folder, ec).string();
    std::vector<pid_t> out;
    for (pid_t pid : all_processes()) {
        for (const auto& fd : entries_of(proc(pid) / "fd").value_or(std::vector<fs::path>{})) {
            std::error_code read_error;
            const std::string target = fs::read_symlink(fd, read_error).string();
            // The "/" keeps a sibling from matching: with dir /tmp/a, /tmp/a and /tmp/a/f match,
            // /tmp/ab does not.
            if (!read_error && (target == dir || target.starts_with(dir + "/"))) {
                out.push_back(pid);
                // One matching descriptor is enough, so each process is listed at most once.
                break;
            }
        }
    }
    return out;
}

int processes_named(const std::string& name) {
    int n = 0;
    for (pid_t pid : all_processes()) {
        std::ifstream comm(proc(pid) / "comm");
        std::string line;
        // A prefix test, since comm holds at most 15 characters of the name.
        if (std::getline(comm, line) && line.starts_with(name)) ++n;
    }
    return n;
}

int open_descriptors(pid_t pid) { return entries_in(proc(pid) / "fd"); }
int thread_count(pid_t pid) { return entries_in(proc(pid) / "task"); }

ProcessWatch::ProcessWatch(pid_t pid) : m_pid(pid), m_fd(open_pidfd(pid)) {}

ProcessWatch::~ProcessWatch() {
    if (m_fd >= 0) ::close(m_fd);
}

// The moved-from watch is left at -1, so its destructor closes nothing.
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : m_pid(other.m_pid), m_fd(std::exchange(other.m_fd, -1)) {}

bool ProcessWatch::exited() const {
    // No descriptor: the process was gone before the watch began.
    if (m_fd < 0) return true;
    pollfd p{m_fd, POLLIN, 0};
    // A pidfd turns readable once its process has exited; a zero timeout makes this a look, not a
    // wait.
    return ::poll(&p, 1, 0) == 1;
}

std::vector<ProcessWatch> watch_all(const std::vector<pid_t>& pids) {
    std::vector<ProcessWatch> out;
    // Each watch opens its pidfd here; a process already gone gets -1 and reads as exited.
    for (pid_t pid : pids) out.emplace_back(pid);
    return out;
}

}  // namespace tessaline::testing
