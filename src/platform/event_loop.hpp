#pragma once
#include <functional>
#include <string>

#include "platform/command_registry.hpp"

namespace tessaline::platform {

// Receives every command request that passed the access check. Answers whether it took it.
using CommandHandler = std::function<bool(CommandRequest request, Resolver resolve)>;

class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Runs the loop on the calling (main) thread; `ready` runs once on it when the loop has
    // started. Returns the process exit code when the last window closed or `quit` was called.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int exit_code) = 0;
};

}  // namespace tessaline::platform
