#include "gui/program_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/gtk/gtk_content_filters.hpp"

extern char** environ;

namespace tessaline::testing {

pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log) {
    return spawn_program(set, log, TESSALINE_APP_BINARY, {});
}

pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log,
                    const std::filesystem::path& binary, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool replaced = false;
        for (auto& s : set) replaced = replaced || v.starts_with(s.substr(0, s.find('=') + 1));
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop_program(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

std::optional<int> wait_for_exit(pid_t& pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    return status;
}

std::vector<pid_t> filter_compilers() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
        std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // The word after the program's name, with the zero byte that ends it.
        size_t first = words.find('\0');
        size_t mode = std::strlen(platform::gtk::filter_compiler_mode) + 1;
        if (first == std::string::npos || words.compare(first + 1, mode, platform::gtk::filter_compiler_mode, mode) != 0)
            continue;
        // A zombie has ended; its parent has yet to reap it.
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::string program_window() {
    std::string out;
    if (FILE* p = popen("xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null | head -n1", "r")) {
        char buf[64];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool close_window(const std::string& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

}  // namespace tessaline::testing
