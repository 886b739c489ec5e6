#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/owned_thread.hpp"

namespace tessaline {

class App;
struct RulesSnapshot;

enum class FilterState { idle, compiling, ready, failed };

// What one conversion of the filter lists gave: the WebKit rules and their count, or a failure.
struct FilterConversion {
    std::optional<std::string> error;
    uint64_t rules = 0;
    std::string json;
};
using FilterConverter = std::function<FilterConversion(const RulesSnapshot&)>;

struct AdblockData {
    FilterState state = FilterState::idle;
    uint64_t rules = 0;                      // rule count of the installed result
    std::optional<std::string> installed;    // lists fingerprint of the installed result
    std::optional<std::string> message;      // last failure shown to the user
    std::vector<std::function<void(App&)>> waiters;  // in the order they were queued
    std::multiset<std::string> running;  // fingerprints of the compilations under way
    std::optional<std::filesystem::path> private_folder;  // the temporary fallback, made once
    FilterConverter converter;  // empty: the filter-list engine; tests put a fake here
};

// The converter threads of one App. Each is joined before the App goes away; a stopped one
// reports nothing.
class ConverterThreads {
public:
    ConverterThreads() = default;
    ConverterThreads(const ConverterThreads&) = delete;
    ConverterThreads& operator=(const ConverterThreads&) = delete;
    ~ConverterThreads() { stop_all(); }

    // Throws std::system_error when the thread cannot start, or once stop_all has run.
    void start(std::function<void(std::stop_token)> body);
    // Requests every stop and joins every thread; later starts are refused.
    void stop_all();

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        OwnedThread thread;
    };
    std::mutex m_mutex;
    bool m_stopped = false;
    std::vector<Entry> m_threads;
};

struct AdblockState {
    // Mirror of the board's ad-blocking flag; read and written without the lock.
    std::atomic<bool> enabled{true};
    Guarded<AdblockData> data;
    ConverterThreads converters;
};

}  // namespace tessaline
