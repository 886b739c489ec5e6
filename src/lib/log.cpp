/*
 * Process-wide logging: a Filter parsed from comma-separated directives decides which target and
 * level pass, format_line stamps a line with UTC time, level and target, and write hands it to a
 * sink or stderr under one mutex. install publishes a new Logger and its filter's highest level
 * through atomics. enabled compares that level first, then asks the logger's filter.
 */
#include "lib/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "lib/encoding.hpp"

namespace tessaline::log {
namespace {

struct Logger {
    Filter filter = Filter::parse(default_filter);
    bool colour = false;
    void (*sink)(std::string_view) = nullptr;
};

std::atomic<Logger*> g_logger{nullptr};
// The filter's most detailed level as an int, so enabled can turn away finer records with a
// relaxed load before touching the logger; at off, nothing passes before install.
std::atomic<int> g_max{static_cast<int>(Level::off)};
// Shared by write and flush so lines from several threads never interleave.
std::mutex g_write_mutex;

bool parse_level(std::string_view text, Level& out) {
    std::string t;
    // Folded to lower case, so "WARN" and "warn" name the same level.
    for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, Level> names[] = {{"off", Level::off},     {"error", Level::error},
                                                          {"warn", Level::warn},   {"info", Level::info},
                                                          {"debug", Level::debug}, {"trace", Level::trace}};
    for (auto& [name, level] : names) {
        if (t == name) {
            out = level;
            return true;
        }
    }
    return false;
}

const char* level_name(Level l) {
    switch (l) {
        case Level::error: return "ERROR";
        // Padded to five characters so the targets after them line up.
        case Level::warn: return "WARN ";
        case Level::info: return "INFO ";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
        case Level::off: break;
    }
    return "";
}

const char* level_colour(Level l) {
    switch (l) {
        case Level::error: return "\x1b[31m";
        case Level::warn: return "\x1b[33m";
        case Level::info: return "\x1b[32m";
        case Level::debug: return "\x1b[34m";
        default: return "\x1b[36m";
    }
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // C0 and DEL: newline, carriage return and tab get their letters, the rest a hex escape,
        // e.g. 0x1b becomes "\x1b".
        if (c < 0x20 || c == 0x7f) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: out += fmt::format("\\x{:02x}", c);
            }
            continue;
        }
        // C1 controls (U+0080 to U+009F, some terminals take U+009B for ESC [) and the line and
        // paragraph separators, in their UTF-8 forms.
        auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            out += fmt::format("\\u{:04x}", next(1));
            i += 1;
            continue;
        }
        if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            // E2 80 A8 and E2 80 A9 encode U+2028 and U+2029: 0x2000 + (0xA8 − 0x80) = 0x2028.
            out += fmt::format("\\u{:04x}", 0x2000 + (next(2) - 0x80));
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

Filter Filter::parse(std::string_view text) {
    Filter f;
    size_t pos = 0;
    // The `<=` lets the part after the last comma be read; empty text yields no directive, so
    // nothing is logged.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string part(trim_whitespace(text.substr(pos, comma - pos)));
        pos = comma + 1;
        if (part.empty()) continue;
        Level level;
        auto eq = part.find('=');
        if (eq == std::string::npos) {
            // A lone word is a level for everything, or else a target at the most detailed level.
            if (parse_level(part, level)) f.m_directives.push_back({"", level});
            else f.m_directives.push_back({part, Level::trace});
        } else if (parse_level(trim_whitespace(std::string_view(part).substr(eq + 1)), level)) {
            // A "target=level" whose level is not a known name is dropped.
            f.m_directives.push_back({std::string(trim_whitespace(std::string_view(part).substr(0, eq))), level});
        }
    }
    for (auto& d : f.m_directives) f.m_max = std::max(f.m_max, d.level);
    return f;
}

bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (auto& d : m_directives) {
        // A plain prefix of the text: "tessaline_lib" also matches "tessaline_lib::columns".
        if (target.substr(0, d.target.size()) != d.target) continue;
        // With `>=` a later directive of equal length wins: "info,debug" logs at debug.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    // A record at Level::off never passes, whatever the directive.
    return best && level != Level::off && level <= best->level;
}

std::string format_line(Level level, std::string_view target, std::string_view message, bool colour) {
    using namespace std::chrono;
    auto now = floor<milliseconds>(system_clock::now());
    auto t = system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Milliseconds within the current second, after flooring to whole milliseconds.
    auto ms = (now.time_since_epoch() % seconds(1)).count();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    if (colour)
        return fmt::format("[{} {}{}\x1b[0m {}] {}", stamp, level_colour(level), level_name(level), target, message);
    return fmt::format("[{} {} {}] {}", stamp, level_name(level), target, message);
}

void install(Filter filter, bool colour, void (*sink)(std::string_view)) {
    auto* logger = new Logger{std::move(filter), colour, sink};
    g_max.store(static_cast<int>(logger->filter.max_level()));
    Logger* replaced = g_logger.exchange(logger);
    // A replaced logger is never freed: another thread may have loaded it a moment ago and
    // still be writing through it. They are few: one per start, a handful per test program.
    static std::mutex retired_mutex;
    static auto* retired = new std::vector<Logger*>;
    std::lock_guard lock(retired_mutex);
    if (replaced) retired->push_back(replaced);
}

void init_from_environment() {
    if (g_logger.load()) return;
    const char* spec = std::getenv(filter_variable);
    const char* style = std::getenv(style_variable);
    std::string_view s = style ? style : "";
    // "always" and "never" force colour on or off; anything else colours only when stderr is a
    // terminal.
    bool colour = s == "always" ? true : s == "never" ? false : isatty(STDERR_FILENO) == 1;
    install(Filter::parse(spec ? spec : default_filter), colour);
}

bool enabled(std::string_view target, Level level) {
    if (static_cast<int>(level) > g_max.load(std::memory_order_relaxed)) return false;
    auto* logger = g_logger.load(std::memory_order_acquire);
    return logger && logger->filter.enabled(target, level);
}

void flush() {
    std::lock_guard lock(g_write_mutex);
    std::fflush(stderr);
}

void write(Level level, std::string_view target, std::string_view message) {
    auto* logger = g_logger.load(std::memory_order_acquire);
    if (!logger) return;
    std::string line = format_line(level, target, message, logger->colour);
    std::lock_guard lock(g_write_mutex);
    if (logger->sink) {
        // A sink receives the line without its trailing newline and is called under the write
        // mutex.
        logger->sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tessaline::log
