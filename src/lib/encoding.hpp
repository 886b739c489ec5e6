#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tessaline {

// Standard base64 with "=" padding, decoded strictly: a symbol outside the alphabet, a length
// that cannot be whole bytes, missing or misplaced padding and unused bits that are set are all
// refused. The texts name the problem: "Invalid symbol {byte}, offset {index}.", "Invalid input
// length: {n}", "Invalid last symbol {byte}, offset {index}.", "Invalid padding".
class Base64Error : public Error {
public:
    using Error::Error;
};
std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);
// Encodes onto the end of `out`, without a copy of its own.
void append_base64(std::string& out, std::string_view bytes);

// Why `bytes` is not UTF-8 ("invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete
// utf-8 byte sequence from index {i}"), or nullopt when it is.
std::optional<std::string> utf8_error(std::string_view bytes);

// `s` without ASCII white space at either end.
std::string_view trim_whitespace(std::string_view s);

// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tessaline
