/*
 * Parses minisign public-key and signature texts into fixed-size fields and checks signatures with
 * libsodium's Ed25519. Both decoders read lines through Lines and base64-decode each payload line
 * at an exact length. verify compares key ids, then checks the data signature and the global
 * signature. Every failure throws MinisignError with one of the header's four texts.
 */
#include "lib/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/encoding.hpp"

namespace tessaline::minisign {
namespace {

// Must open the third line of a signature file; it is stripped before the comment is stored, so
// the global signature covers only the text after it.
constexpr std::string_view trusted_prefix = "trusted comment: ";

[[noreturn]] void invalid_encoding() { throw MinisignError(invalid_encoding_text); }

// Lines split at line feeds, a carriage return before one dropped; text after the last line
// feed is a line only when it is not empty.
class Lines {
public:
    explicit Lines(std::string_view text) : m_rest(text) {}
    // Throws when nothing is left, so a file with too few lines fails as an encoding error: for
    // "a\r\nb\n" the calls yield "a", then "b", then throw.
    std::string_view next() {
        if (m_rest.empty()) invalid_encoding();
        size_t end = m_rest.find('\n');
        std::string_view line = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view{} : m_rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

private:
    std::string_view m_rest;
};

// Trims surrounding white space, then requires exactly expected_size bytes; a base64 failure and a
// wrong length both become the invalid-encoding error.
std::string decode_line(std::string_view line, size_t expected_size) {
    std::string bin;
    try {
        bin = decode_base64(trim_whitespace(line));
    } catch (const Base64Error&) {
        invalid_encoding();
    }
    if (bin.size() != expected_size) invalid_encoding();
    return bin;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), N, out.begin());
}

const unsigned char* data_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void ensure_sodium() {
    // The static makes sodium_init run once per process; a failed start is remembered, and every
    // later call throws the verification error.
    static const int ready = sodium_init();
    if (ready < 0) throw MinisignError(verification_failed_text);
}

}  // namespace

PublicKey PublicKey::decode(std::string_view text) {
    Lines lines(text);
    lines.next();
    // 42 bytes are two algorithm bytes, eight of key id and 32 of key, matching the substr offsets
    // below; the first line is a comment and is skipped unchecked.
    std::string bin = decode_line(lines.next(), 42);
    if (bin[0] != 'E' || (bin[1] != 'd' && bin[1] != 'D')) throw MinisignError(unsupported_algorithm_text);
    PublicKey key;
    copy_into(key.key_id, std::string_view(bin).substr(2, 8));
    copy_into(key.key, std::string_view(bin).substr(10, 32));
    return key;
}

Signature Signature::decode(std::string_view text) {
    Lines lines(text);
    lines.next();
    std::string bin = decode_line(lines.next(), 74);
    std::string_view comment = lines.next();
    if (!comment.starts_with(trusted_prefix)) invalid_encoding();
    std::string global = decode_line(lines.next(), 64);
    Signature sig;
    // The tag is checked only after all four lines decode, so a malformed file reports invalid
    // encoding even when its tag is unknown.
    if (bin[0] == 'E' && bin[1] == 'd') sig.prehashed = false;
    else if (bin[0] == 'E' && bin[1] == 'D') sig.prehashed = true;
    else throw MinisignError(unsupported_algorithm_text);
    copy_into(sig.key_id, std::string_view(bin).substr(2, 8));
    copy_into(sig.signature, std::string_view(bin).substr(10, 64));
    sig.trusted_comment = std::string(comment.substr(trusted_prefix.size()));
    copy_into(sig.global_signature, global);
    return sig;
}

void verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    // The key id is compared before any signature work, so a file signed by another key is
    // named as such and costs nothing.
    if (key.key_id != signature.key_id) throw MinisignError(different_key_text);
    ensure_sodium();
    std::string digest;
    std::string_view message = data;
    // For "ED" signatures the Ed25519 check runs over the unkeyed 64-byte BLAKE2b digest of the
    // data instead of the data itself.
    if (signature.prehashed) {
        digest.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(), data_of(data), data.size(),
                           nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), data_of(message), message.size(), key.key.data()) != 0)
        throw MinisignError(verification_failed_text);
    // The global signature covers the signature and the trusted comment, so an edited comment
    // fails here.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), data_of(global_message), global_message.size(),
                                    key.key.data()) != 0)
        throw MinisignError(verification_failed_text);
}

std::string decode_wrapped(std::string_view text) {
    // A base64 failure propagates from decode_base64 unchanged; only invalid UTF-8 in the decoded
    // bytes is turned into Error here.
    std::string bytes = decode_base64(trim_whitespace(text));
    if (auto e = utf8_error(bytes)) throw Error(*e);
    return bytes;
}

}  // namespace tessaline::minisign
