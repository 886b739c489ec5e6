#pragma once
#include <glib.h>

#include <chrono>
#include <functional>

namespace tessaline::bench {

// Turns the main loop on this (the main) thread until `done` holds; false when time ran out.
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(200);
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; });
}

}  // namespace tessaline::bench
