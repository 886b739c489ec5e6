#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::filters {

// True when WebKit's content-blocker compiler takes `pattern` as a url-filter (or a top-url
// pattern). WebKit refuses the whole rule list over one pattern it cannot parse, so this accepts
// only the part of its regular-expression subset it is sure of: printable ASCII; literals, ".",
// escaped punctuation; bracket classes with ascending ranges; non-empty groups; one "*", "+" or
// "?" after an atom; "^" only first and "$" only last.
bool is_webkit_url_filter(std::string_view pattern);

// An address pattern ("||host^path*x|") as a url-filter; nullopt when it has none WebKit takes.
std::optional<std::string> pattern_to_url_filter(std::string_view pattern);

// The body of a "/regex/" filter as a url-filter; nullopt when it is outside WebKit's subset.
std::optional<std::string> regex_to_url_filter(std::string_view body);

}  // namespace tessaline::filters
