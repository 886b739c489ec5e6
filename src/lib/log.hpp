#pragma once
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaline::log {

enum class Level { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Targets of the program's modules.
inline constexpr std::string_view lib = "tessaline_lib";
inline constexpr std::string_view columns = "tessaline_lib::columns";
inline constexpr std::string_view posts = "tessaline_lib::posts";
inline constexpr std::string_view media = "tessaline_lib::media";
inline constexpr std::string_view rules = "tessaline_lib::rules";
inline constexpr std::string_view update = "tessaline_lib::update";
inline constexpr std::string_view adblock = "tessaline_lib::adblock";

// Comma-separated directives "target=level" or a lone level for every target. The longest
// target that is a prefix of a record's target decides; with no match, nothing is logged.
class Filter {
public:
    static Filter parse(std::string_view text);
    bool enabled(std::string_view target, Level level) const;
    Level max_level() const { return m_max; }

private:
    struct Directive {
        std::string target;  // empty: every target
        Level level;
    };
    std::vector<Directive> m_directives;
    Level m_max = Level::off;
};

inline constexpr const char* filter_variable = "TESSALINE_LOG";
inline constexpr const char* style_variable = "TESSALINE_LOG_STYLE";
inline constexpr const char* default_filter = "tessaline_lib=info";

// Installs the process-wide logger from the two variables; a second call changes nothing.
void init_from_environment();
// For tests: install a filter and a sink explicitly.
void install(Filter filter, bool colour, void (*sink)(std::string_view line) = nullptr);

// Outside text as it may stand in one log line: control characters (C0, DEL, C1, and the Unicode
// line and paragraph separators) written as escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so that
// such a text can neither end the line nor forge another nor drive the terminal.
std::string escape_controls(std::string_view text);

bool enabled(std::string_view target, Level level);
// Waits for a line being written to finish, then flushes the stream. Before the process ends.
void flush();
void write(Level level, std::string_view target, std::string_view message);
std::string format_line(Level level, std::string_view target, std::string_view message, bool colour);

namespace detail {
// The format is the program's own; its text arguments come from outside (a server's error text,
// a page's address, a file name) and are escaped before they go into the line.
template <class T>
decltype(auto) outside(const T& a) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
        return escape_controls(a);
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return escape_controls(std::string_view(a));
    else
        return (a);
}
template <class... A>
std::string message(fmt::format_string<A...> f, const A&... a) {
    return fmt::vformat(fmt::string_view(f), fmt::make_format_args(outside(a)...));
}
}  // namespace detail

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::error)) write(Level::error, target, detail::message<A...>(f, a...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::warn)) write(Level::warn, target, detail::message<A...>(f, a...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::info)) write(Level::info, target, detail::message<A...>(f, a...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(target, Level::debug)) write(Level::debug, target, detail::message<A...>(f, a...));
}

}  // namespace tessaline::log
