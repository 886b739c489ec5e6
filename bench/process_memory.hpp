#pragma once
// Proportional set size (PSS) of a process and of the processes below it: shared pages count
// in part, so the figures of a process tree add up to what the tree costs the machine.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessaline::bench {

struct ProcessMemory {
    pid_t pid = 0;
    std::string name;  // the kernel's short name (WebKitWebProces, WebKitNetworkP, ...)
    long pss_kb = 0;
};

// The "Pss:" line of /proc/<pid>/smaps_rollup; 0 when the process is gone.
inline long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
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

inline double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace tessaline::bench
