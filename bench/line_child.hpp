#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child_process.hpp"
#include "bench/main_loop.hpp"

namespace tessaline::bench {

// A child process whose stdout lines are read without blocking the main loop, which goes on
// serving meanwhile (a fixture page, say).
class LineChild {
public:
    explicit LineChild(std::vector<std::string> argv) {
        auto child = spawn_piped(std::move(argv), STDOUT_FILENO);
        m_pid = child.pid;
        m_fd = child.fd;
        fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~LineChild() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        close(m_fd);
        // Its web and network processes end once they see it gone.
        pump_for(std::chrono::seconds(2));
    }
    pid_t pid() const { return m_pid; }
    const std::string& text() const { return m_text; }
    // Waits for a whole line that starts with `word`.
    void wait_for_line(const std::string& word) {
        bool ok = pump_until([&] { return !read_more() || has_line(word); }, std::chrono::seconds(180));
        if (!ok || !has_line(word)) {
            std::fprintf(stderr, "the child never said \"%s\"\n", word.c_str());
            std::exit(1);
        }
    }

private:
    // Reads what the child wrote; false once it has ended.
    bool read_more() {
        char buf[256];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) m_text.append(buf, static_cast<size_t>(n));
        return n != 0;
    }
    bool has_line(const std::string& word) const {
        for (size_t at = 0; at < m_text.size();) {
            size_t end = m_text.find('\n', at);
            if (end == std::string::npos) return false;
            std::string_view line(m_text.data() + at, end - at);
            if (line.substr(0, word.size()) == word && (line.size() == word.size() || line[word.size()] == ' '))
                return true;
            at = end + 1;
        }
        return false;
    }
    pid_t m_pid = 0;
    int m_fd = -1;
    std::string m_text;
};

}  // namespace tessaline::bench
