#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/log.hpp"

namespace tessaline::log {
namespace {

TEST(LogFilter, DirectivesDecideByLongestMatchingTarget) {
    struct Case {
        const char* filter;
        const char* target;
        Level level;
        bool enabled;
    } cases[] = {
        {"tessaline_lib=info", "tessaline_lib::rules", Level::info, true},
        {"tessaline_lib=info", "tessaline_lib::rules", Level::debug, false},
        {"tessaline_lib=info", "tessaline_lib", Level::warn, true},
        {"tessaline_lib=info", "webkit", Level::error, false},
        {"tessaline_lib=debug", "tessaline_lib::posts", Level::debug, true},
        {"warn", "anything", Level::warn, true},
        {"warn", "anything", Level::info, false},
        {"info,tessaline_lib::posts=off", "tessaline_lib::posts", Level::error, false},
        {"info,tessaline_lib::posts=off", "tessaline_lib::rules", Level::info, true},
        {"tessaline_lib=info,tessaline_lib::adblock=debug", "tessaline_lib::adblock", Level::debug, true},
        {"tessaline_lib=info,tessaline_lib::adblock=debug", "tessaline_lib::media", Level::debug, false},
        {"tessaline_lib=INFO", "tessaline_lib", Level::info, true},
        {"", "tessaline_lib", Level::error, false},
        {"tessaline_lib=bogus", "tessaline_lib", Level::error, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
        EXPECT_EQ(Filter::parse(c.filter).enabled(c.target, c.level), c.enabled);
    }
}

TEST(LogFilter, MaximumLevelIsTheMostDetailedNamed) {
    EXPECT_EQ(Filter::parse("tessaline_lib=info").max_level(), Level::info);
    EXPECT_EQ(Filter::parse("warn,tessaline_lib::rules=debug").max_level(), Level::debug);
    EXPECT_EQ(Filter::parse("").max_level(), Level::off);
}

TEST(LogFilter, LinesCarryLevelTargetAndMessageWithColourOnlyWhenAsked) {
    std::string plain = format_line(Level::info, "tessaline_lib::rules", "rules: hello", false);
    EXPECT_NE(plain.find("INFO"), std::string::npos);
    EXPECT_NE(plain.find("tessaline_lib::rules"), std::string::npos);
    EXPECT_NE(plain.find("rules: hello"), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(format_line(Level::error, "t", "m", true).find('\x1b'), std::string::npos);
}

// Threads write through the logger they loaded while another installs a new one: the old one
// must still be there (the sanitizer copy of this test catches a freed one).
TEST(LogInstall, AReplacedLoggerOutlivesItsWriters) {
    static std::atomic<long> written{0};
    auto sink = [](std::string_view) { written.fetch_add(1, std::memory_order_relaxed); };
    install(Filter::parse("info"), false, sink);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            while (!stop.load()) info(lib, "a line from a writer with a filter {} long", "this");
        });
    // The writers may not be scheduled at all during a short run of replacements on a busy
    // machine: go on replacing until they have written while it goes on.
    for (int i = 0; i < 2000 || written.load() < 100; ++i)
        install(Filter::parse(i % 2 ? "tessaline_lib=info" : "info"), false, sink);
    stop = true;
    for (auto& w : writers) w.join();
    install(Filter::parse("off"), false);
    EXPECT_GT(written.load(), 0);
}

}  // namespace
}  // namespace tessaline::log
