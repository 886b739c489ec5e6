#include "lib/encoding.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "lib/unicode.hpp"

namespace tessaline {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t invalid = 0xff;
constexpr char pad = '=';

constexpr std::array<uint8_t, 256> decode_table = [] {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = invalid;
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}();

// The two symbols of every 12 bits of input.
constexpr std::array<std::array<char, 2>, 4096> symbol_pairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (unsigned v = 0; v < t.size(); ++v) t[v] = {alphabet[v >> 6], alphabet[v & 63]};
    return t;
}();

uint8_t symbol(char c) { return decode_table[static_cast<unsigned char>(c)]; }
unsigned byte_of(char c) { return static_cast<unsigned char>(c); }

[[noreturn]] void invalid_byte(size_t index, char c) {
    throw Base64Error(fmt::format("Invalid symbol {}, offset {}.", byte_of(c), index));
}

}  // namespace

std::string decode_base64(std::string_view in) {
    const size_t rem = in.size() % 4;
    // A stray last symbol (a line feed, say) is named rather than reported as a bad length.
    if (rem == 1 && in.back() != pad && symbol(in.back()) == invalid) invalid_byte(in.size() - 1, in.back());

    // Every quad but the last is plain data; the last one may carry the padding.
    size_t body = in.size() - rem;
    if (rem == 0) body = body >= 4 ? body - 4 : 0;

    std::string out;
    out.reserve(in.size() / 4 * 3 + 3);
    for (size_t i = 0; i < body; i += 4) {
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint8_t v = symbol(in[i + k]);
            if (v == invalid) invalid_byte(i + k, in[i + k]);
            n = (n << 6) | v;
        }
        out.push_back(static_cast<char>(n >> 16));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    }

    uint8_t morsels[4] = {0, 0, 0, 0};
    size_t count = 0;
    size_t padding = 0;
    size_t first_padding = 0;
    char last = 0;
    for (size_t k = 0; body + k < in.size(); ++k) {
        char c = in[body + k];
        if (c == pad) {
            // Padding may only follow two or three symbols of the last quad.
            if (k < 2) invalid_byte(body + k, c);
            if (padding == 0) first_padding = k;
            ++padding;
            continue;
        }
        if (padding > 0) invalid_byte(body + first_padding, pad);
        uint8_t v = symbol(c);
        if (v == invalid) invalid_byte(body + k, c);
        last = c;
        morsels[count++] = v;
    }
    if (!in.empty() && count < 2) throw Base64Error(fmt::format("Invalid input length: {}", body + count));
    if ((padding + count) % 4 != 0) throw Base64Error("Invalid padding");

    const size_t bytes = count * 6 / 8;
    uint32_t n = (uint32_t{morsels[0]} << 26) | (uint32_t{morsels[1]} << 20) | (uint32_t{morsels[2]} << 14) |
                 (uint32_t{morsels[3]} << 8);
    // Bits that the last symbol carries beyond the final byte must be zero: the encoding is
    // then the only one of its bytes.
    const uint32_t mask = bytes == 0 ? ~uint32_t{0} : ~uint32_t{0} >> (bytes * 8);
    if (count > 0 && (n & mask) != 0)
        throw Base64Error(fmt::format("Invalid last symbol {}, offset {}.", byte_of(last), body + count - 1));
    for (size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(n >> (24 - 8 * k)));
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    // Written through a pointer into space made at once, two symbols per lookup: an
    // attachment's piece is a megabyte, and the poster encodes a video's worth of them.
    size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* to = out.data() + start;
    const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
    auto put_pair = [&to](uint32_t twelve_bits) {
        std::memcpy(to, symbol_pairs[twelve_bits].data(), 2);
        to += 2;
    };
    size_t i = 0;
    for (; i + 6 <= bytes.size(); i += 6) {
        uint64_t n = uint64_t{from[i]} << 40 | uint64_t{from[i + 1]} << 32 | uint64_t{from[i + 2]} << 24 |
                     uint64_t{from[i + 3]} << 16 | uint64_t{from[i + 4]} << 8 | from[i + 5];
        put_pair(static_cast<uint32_t>(n >> 36));
        put_pair(static_cast<uint32_t>(n >> 24) & 4095);
        put_pair(static_cast<uint32_t>(n >> 12) & 4095);
        put_pair(static_cast<uint32_t>(n) & 4095);
    }
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint32_t{from[i]} << 16) | (uint32_t{from[i + 1]} << 8) | from[i + 2];
        put_pair(n >> 12);
        put_pair(n & 4095);
    }
    size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t n = uint32_t{from[i]} << 16;
        if (left == 2) n |= uint32_t{from[i + 1]} << 8;
        to[0] = alphabet[(n >> 18) & 63];
        to[1] = alphabet[(n >> 12) & 63];
        to[2] = left == 2 ? alphabet[(n >> 6) & 63] : pad;
        to[3] = pad;
    }
}

std::optional<std::string> utf8_error(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        Utf8Sequence seq = read_utf8(s, i);
        // The length reported is that of the longest start of a valid sequence, as decoders
        // that substitute replacement characters count it.
        if (seq.cut_off) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        if (!seq.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i);
        i += seq.length;
    }
    return std::nullopt;
}

std::string_view trim_whitespace(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

}  // namespace tessaline
