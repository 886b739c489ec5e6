#include "unit/fakes/process_threads.hpp"

#include <filesystem>
#include <fstream>

namespace tessaline::testing {

size_t threads_named(const std::string& name) {
    const std::string cut = name.substr(0, 15);
    size_t n = 0;
    std::error_code ec;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that ends meanwhile leaves nothing to read.
        if (std::getline(comm, line) && line == cut) ++n;
    }
    return n;
}

}  // namespace tessaline::testing
