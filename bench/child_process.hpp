#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tessaline::bench {

struct PipedChild {
    pid_t pid = 0;
    int fd = -1;  // the read end of the child's `stream`
};

// Starts `argv` with its `stream` (STDOUT_FILENO or STDERR_FILENO) on a pipe.
inline PipedChild spawn_piped(std::vector<std::string> argv, int stream) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], stream);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

}  // namespace tessaline::bench
