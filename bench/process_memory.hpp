#pragma once
// Proportional set size (PSS) of a process and of the processes below it: shared pages count
// in part, so the figures of a process tree add up to what the tree costs the machine.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessaline::bench {

struct ProcessMemory {
    pid_t pid = 0;
    std::string name;  // the kernel's short name (WebKitWebProces, WebKitNetworkP, ...)
    long pss_kb = 0;
};

// The line `field` ("Pss:", "Rss:") of /proc/<pid>/smaps_rollup, in KiB; 0 when the process is gone.
inline long rollup_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return 0;
}

inline long pss_kb(pid_t pid) { return rollup_kb(pid, "Pss:"); }
// Resident: every page the process maps that is in memory, shared ones in full.
inline long rss_kb(pid_t pid) { return rollup_kb(pid, "Rss:"); }

// What the process alone holds (the "Private_Clean:" and "Private_Dirty:" lines): unlike PSS it
// does not move when other programs map the same libraries.
inline long private_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long kb = 0;
    while (std::getline(in, line))
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kb += std::stol(line.substr(line.find(':') + 1));
    return kb;
}

inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// `root` and every process descended from it, root first, then by process id.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) {
                parent[std::stoi(name)] = std::stoi(line.substr(5));
                break;
            }
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [pid, ppid] : parent)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    std::vector<pid_t> out{root};
    for (pid_t pid : tree)
        if (pid != root) out.push_back(pid);
    return out;
}

inline std::vector<ProcessMemory> tree_memory(pid_t root) {
    std::vector<ProcessMemory> out;
    for (pid_t pid : process_tree(root)) out.push_back({pid, process_name(pid), pss_kb(pid)});
    return out;
}

inline bool is_web_process(const ProcessMemory& p) { return p.name.rfind("WebKitWebProces", 0) == 0; }
inline bool is_network_process(const ProcessMemory& p) { return p.name.rfind("WebKitNetworkP", 0) == 0; }

// The processor time a process has used so far (user and system), in milliseconds.
inline double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may hold spaces; the fields after it are fixed: utime is the 12th, stime the 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::stol(field);
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace tessaline::bench
