#pragma once
#include <chrono>
#include <string>

#include "platform/command_registry.hpp"

namespace tessaline {

class AppServices;

inline constexpr std::chrono::milliseconds snapshot_wait_limit{1500};

// A JPEG picture of the column's web view, taken on the main thread and awaited on the pool
// for blocking work for at most `snapshot_wait_limit`. Throws Error ("snapshot timed out").
Bytes snapshot_column(AppServices& app, const std::string& id);

}  // namespace tessaline
