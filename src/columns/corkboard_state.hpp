#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "columns/catalogue.hpp"
#include "columns/navigation_policy.hpp"
#include "lib/guarded.hpp"

namespace tessaline {

// One column of the board.
struct ColumnConfig {
    std::string id;
    Platform platform = Platform::x;
    std::string url;
    std::string title;
    std::string profile = "default";
    UserAgentMode user_agent = UserAgentMode::mobile;

    bool operator==(const ColumnConfig&) const = default;
};

// The stored board, as in corkboard.json.
struct Corkboard {
    static constexpr uint32_t current_version = 4;
    uint32_t version = current_version;
    uint32_t column_width = 420;
    bool adblock = true;  // as stored; while running, ad blocking owns it (`adblock_enabled`)
    std::vector<ColumnConfig> columns;

    bool operator==(const Corkboard&) const = default;
};

// Where a network's columns may point and what they may load. The catalogue's by default;
// tests put loopback fixture sites in its place.
struct ColumnSite {
    std::string default_url;
    std::vector<std::string> hosts;  // the primary domains a start address must match
    NavigationAllowList allow_list;
};
using ColumnSiteProvider = std::function<ColumnSite(Platform)>;

struct LinkProbe;  // link_probe.cpp

struct CorkboardState {
    Guarded<Corkboard> board;
    // Set while the page has every column hidden (a dialog is open); read without the lock.
    std::atomic<bool> columns_hidden{false};
    // Saves take turns, so corkboard.json.tmp has one writer at a time.
    std::mutex save_turn;
    // Set before any column is built; empty means the catalogue.
    ColumnSiteProvider site_provider;
    // The columns' link probes (link_probe.hpp), by column id; the only owner of each. Main
    // thread only.
    std::map<std::string, std::shared_ptr<LinkProbe>> link_probes;
    // The labels of the columns' open popups (column_popups.hpp), by column id, and how many
    // popups were made. Main thread only.
    std::map<std::string, std::set<std::string>> popups;
    uint64_t popups_made = 0;
};

}  // namespace tessaline
