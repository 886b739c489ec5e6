#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "columns/catalogue.hpp"
#include "lib/guarded.hpp"

namespace tessaline {

struct ColumnConfig {
    std::string id;
    Platform platform = Platform::x;
    std::string url;
    std::string title;
    std::string profile;
    UserAgentMode user_agent = UserAgentMode::desktop;
};

struct Corkboard {
    uint32_t version = 4;
    uint32_t column_width = 420;
    bool adblock = true;
    std::vector<ColumnConfig> columns;
};

struct CorkboardState {
    Guarded<Corkboard> board;
    // Set while the page has every column hidden (a dialog is open); read without the lock.
    std::atomic<bool> columns_hidden{false};
};

}  // namespace tessaline
