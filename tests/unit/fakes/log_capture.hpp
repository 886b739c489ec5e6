/*
 * Sends the log library's output into a process-wide list while an instance lives, dropping each
 * line's leading time stamp; `take` hands the lines over and empties the list. The list and its
 * lock are function-local statics, so captures alive at once share them.
 */
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log.hpp"

namespace tessaline::testing {

// Collects the log lines written while it lives, as "LEVEL target] message" without the time.
class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "tessaline_lib=info") {
        lines().clear();
        log::install(log::Filter::parse(filter), false, &sink);
    }
    ~LogCapture() { log::install(log::Filter::parse("off"), false); }

    std::vector<std::string> take() {
        std::lock_guard l(mutex());
        return std::exchange(lines(), {});
    }

private:
    static void sink(std::string_view line) {
        // "[2026-01-01T00:00:00.000Z WARN  target] message"
        size_t space = line.find(' ');
        std::string rest(space == std::string_view::npos ? line : line.substr(space + 1));
        // The level field is five characters wide and space-padded: "WARN  target] message" gives
        // level "WARN" and stores "WARN target] message".
        std::string level = rest.substr(0, 5);
        while (!level.empty() && level.back() == ' ') level.pop_back();
        std::lock_guard l(mutex());
        lines().push_back(level + rest.substr(5));
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> v;
        return v;
    }
};

}  // namespace tessaline::testing
