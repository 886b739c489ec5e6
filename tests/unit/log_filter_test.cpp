#include <gtest/gtest.h>

#include <atomic>
#include <string>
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

std::vector<std::string>& captured() {
    static std::vector<std::string> lines;
    return lines;
}

// Outside text cannot end a log line, forge another or drive the terminal: its control
// characters are written as escapes, whatever kind of string carries it; the format, which is
// the program's own, and other arguments are left as they are.
TEST(LogLines, OutsideTextIsEscaped) {
    using namespace std::string_literals;
    install(Filter::parse("info"), false, [](std::string_view line) { captured().emplace_back(line); });
    struct Case {
        std::string name;
        std::string text;
        std::string written;
    } cases[] = {
        {"a line feed and a forged line", "bad\n[2026-01-01T00:00:00.000Z ERROR tessaline_lib] forged",
         "bad\\n[2026-01-01T00:00:00.000Z ERROR tessaline_lib] forged"},
        {"a carriage return over the line", "ok\rERROR", "ok\\rERROR"},
        {"CR LF", "a\r\nb", "a\\r\\nb"},
        {"an escape sequence", "\x1b[2J\x1b[31mred\x1b[0m", "\\x1b[2J\\x1b[31mred\\x1b[0m"},
        {"other C0 controls", "nul\0bell\abs\btab\tvt\vff\f"s, "nul\\x00bell\\x07bs\\x08tab\\tvt\\x0bff\\x0c"},
        {"DEL", "a\x7f" "b", "a\\x7fb"},
        {"C1 controls", "nel\xc2\x85" "csi\xc2\x9b" "2J", "nel\\u0085csi\\u009b2J"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
        {"plain text and other UTF-8", "GET https://example.org/a?b=c → é “quoted” \\n as text",
         "GET https://example.org/a?b=c → é “quoted” \\n as text"},
        {"a lone lead byte at the end", "x\xc2", "x\xc2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured().clear();
        const std::string& text = c.text;
        warn(lib, "from a string: {}", text);
        warn(lib, "from a view: {}", std::string_view(text));
        warn(lib, "from C: {} ({} bytes)", text.c_str(), text.size());
        ASSERT_EQ(captured().size(), 3u);
        std::string c_written = c.written.substr(0, c.written.find("\\x00"));  // a C string ends at its NUL
        EXPECT_TRUE(captured()[0].ends_with("] from a string: " + c.written)) << captured()[0];
        EXPECT_TRUE(captured()[1].ends_with("] from a view: " + c.written)) << captured()[1];
        EXPECT_TRUE(captured()[2].ends_with("] from C: " + c_written + " (" + std::to_string(text.size()) + " bytes)"))
            << captured()[2];
    }
    install(Filter::parse("off"), false);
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
