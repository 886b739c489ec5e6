#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"
#include "lib/result.hpp"

namespace tessaline {

class AppServices;
struct RulesSnapshot;

enum class FilterState { idle, compiling, ready, failed };

// What one conversion of the filter lists gave: the WebKit rules and their count, or a failure.
struct ConvertedFilters {
    uint64_t rules = 0;
    std::string json;
};
using FilterConversion = Result<ConvertedFilters>;
// Gives up early, with any outcome, once `stop` is requested.
using FilterConverter = std::function<FilterConversion(const RulesSnapshot&, std::stop_token stop)>;

struct AdblockData {
    FilterState state = FilterState::idle;
    uint64_t rules = 0;                      // rule count of the installed result
    std::optional<std::string> installed;    // lists fingerprint of the installed result
    std::optional<std::string> message;      // last failure shown to the user
    std::vector<std::function<void(AppServices&)>> waiters;  // in the order they were queued
    std::multiset<std::string> running;  // fingerprints of the compilations under way
    std::optional<std::filesystem::path> private_folder;  // the temporary fallback, made once
    FilterConverter converter;  // empty: the filter-list engine; tests put a fake here
};

struct AdblockState {
    // Whether blocking is on (`adblock_enabled`); read and written without the lock.
    std::atomic<bool> enabled{true};
    Guarded<AdblockData> data;
    // One "adblock-convert" thread per running conversion; it has its own lock.
    OwnedThreadGroup converters;
    // The labels of the web views a new filter replaces the old one on (the columns'), asked on
    // the main thread. Set by the App before any thread starts; empty: none.
    std::function<std::vector<std::string>(AppServices&)> filtered_views;
};

}  // namespace tessaline
