/*
 * Decodes and measures UTF-8 text. read_utf8 checks one sequence at a lead byte, and
 * next_code_point walks text through it, answering U+FFFD for a bad sequence. Trimming, cutting
 * and the blank test are built on that walk, while count_code_points counts bytes directly.
 */
#include "lib/unicode.hpp"

namespace tessaline {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

Utf8Sequence read_utf8(std::string_view text, size_t pos) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    unsigned char c = byte(0);
    if (c < 0x80) return {1, true, false, c};
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF give length 0 and so the default result: invalid, one
    // byte long.
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0) return {};
    // The second byte's range also refuses overlong forms, surrogates and code points past U+10FFFF.
    unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    // Keeps the lead byte's payload bits. For example, E2 82 AC starts at 0x02, becomes 0x82 after
    // the second byte, and becomes 0x20AC after the third.
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) {
        // The text ends mid-sequence, so length counts only the bytes checked so far.
        if (pos + k >= text.size()) return {k, false, true, 0};
        unsigned char b = byte(k);
        if (b < lo || b > hi) return {k, false, false, 0};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {len, true, false, cp};
}

char32_t next_code_point(std::string_view text, size_t& pos) {
    Utf8Sequence s = read_utf8(text, pos);
    pos += s.length;
    // An invalid sequence still moves `pos` by at least one byte, so every walk ends.
    return s.valid ? s.code_point : U'\uFFFD';
}

std::string_view trim_unicode_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t at = begin;
        // The copy `at` moves `begin` only past white space.
        if (!is_unicode_white_space(next_code_point(text, at))) break;
        begin = at;
    }
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        // `end` follows each non-white code point, so trailing white space falls outside.
        // All-white text gives begin == end == size, which is empty.
        if (!is_unicode_white_space(next_code_point(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string cut_code_points(std::string_view text, size_t most) {
    size_t pos = 0;
    for (size_t n = 0; n < most && pos < text.size(); ++n) next_code_point(text, pos);
    // Reaching the end means nothing was cut, so no ellipsis is added. For example, "héllo" with
    // most 3 stops after byte 4 and gives "hél…".
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "…";
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

size_t count_code_points(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace tessaline
