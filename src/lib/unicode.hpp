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

// The first `most` code points of `text`, with "…" after them when that cut something off.
std::string cut_code_points(std::string_view text, size_t most);

// Walks the code points of valid UTF-8: `next` answers the code point at `pos` and moves `pos`
// past it (past a sequence that is not valid, answering U+FFFD).
char32_t next_code_point(std::string_view text, size_t& pos);

// The one UTF-8 reader, for bytes of any kind: the sequence at `pos` (pos < text.size()).
// A valid one gives its code point and length. Otherwise `length` is the longest start of a
// valid sequence there, at least one byte (the part a decoder replaces with one U+FFFD), and
// `cut_off` says the text ends inside a sequence that was valid so far.
struct Utf8Sequence {
    size_t length = 1;
    bool valid = false;
    bool cut_off = false;
    char32_t code_point = 0;
};
Utf8Sequence read_utf8(std::string_view text, size_t pos);

}  // namespace tessaline
