#pragma once
#include <atomic>

#include "lib/guarded.hpp"

namespace tessaline {

struct AdblockData {};

struct AdblockState {
    // Mirror of the board's ad-blocking flag; read and written without the lock.
    std::atomic<bool> enabled{true};
    Guarded<AdblockData> data;
};

}  // namespace tessaline
