#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tessaline::minisign {

// The four ways a minisign check fails; each error's text is one of these.
inline constexpr const char* invalid_encoding_text = "Invalid encoding in minisign data";
inline constexpr const char* unsupported_algorithm_text = "This signature algorithm is not supported by this implementation";
inline constexpr const char* different_key_text = "The signature was created with a different key than the one provided";
inline constexpr const char* verification_failed_text = "The signature verification failed";

class MinisignError : public Error {
public:
    using Error::Error;
};

using KeyId = std::array<uint8_t, 8>;

// The text of a public-key file: a comment line, then base64 of "Ed" (or "ED"), the key id and
// the 32-byte Ed25519 key. Further lines are ignored.
struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
    static PublicKey decode(std::string_view text);
};

// The text of a signature file: a comment line; base64 of the algorithm ("Ed" signs the data,
// "ED" its BLAKE2b-512 digest), the key id and the signature; "trusted comment: " and the
// comment; base64 of the global signature over the signature and the comment.
struct Signature {
    bool prehashed = false;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
    static Signature decode(std::string_view text);
};

// Checks the key id first, then both signatures. Throws MinisignError.
void verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Minisign data in the form settings and servers carry it: base64 (white space around it
// ignored) of the key or signature file's UTF-8 text. Throws Error with the decoder's text.
std::string decode_wrapped(std::string_view text);

}  // namespace tessaline::minisign
