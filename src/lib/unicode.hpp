#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

// Helpers over valid UTF-8 text (JSON strings and lossily decoded bytes are always valid).

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_white_space(std::string_view text);
bool is_blank(std::string_view text);
// The number of code points (not bytes, not UTF-16 units).
size_t count_code_points(std::string_view text);

// Walks the code points of valid UTF-8: `next` answers the code point at `pos` and moves `pos`
// past it.
char32_t next_code_point(std::string_view text, size_t& pos);

}  // namespace tessaline
