/*
 * Tests the base64, UTF-8 and SHA-256 helpers from lib/encoding. Base64 decoding is strict, and
 * each refused input must give one exact Base64Error text naming the problem, the offending byte
 * and its offset. Encoding is checked against known texts and by round trips over every byte
 * value. For UTF-8, the error reporter, the validator and the lossy decoder must agree on every
 * case.
 */
#include <gtest/gtest.h>

#include "lib/encoding.hpp"
#include "lib/files.hpp"

namespace tessaline {
namespace {

// A case with an empty error must decode; one with an error must throw Base64Error, and only its
// what() text is compared.
TEST(Base64, DecodesStrictlyAndNamesEachProblem) {
    struct Case {
        std::string input;
        std::string output;  // when `error` is empty
        std::string error;
    };
    // "QQ" is refused for missing padding, not length; "QR==" is refused because with "==" only
    // two bits of the second symbol are used and the rest must be zero, which holds for "QQ==" but
    // not "QR=="; "QUJD\n" shows white space is never skipped; bytes are reported unsigned, as 169
    // rather than -87.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"QQ==", "A", ""},
        {"QUI=", "AB", ""},
        {"QUJD", "ABC", ""},
        {"QUJDQQ==", "ABCA", ""},
        {"QQ", "", "Invalid padding"},
        {"QQ=", "", "Invalid padding"},
        {"Q", "", "Invalid input length: 1"},
        {"QUJDQ", "", "Invalid input length: 5"},
        {"QR==", "", "Invalid last symbol 82, offset 1."},
        {"QU!D", "", "Invalid symbol 33, offset 2."},
        {"QUJD\n", "", "Invalid symbol 10, offset 4."},
        {"Q=QD", "", "Invalid symbol 61, offset 1."},
        {"QQ=D", "", "Invalid symbol 61, offset 2."},
        {"QU=DQUJD", "", "Invalid symbol 61, offset 2."},
        {"QUJD====", "", "Invalid symbol 61, offset 4."},
        {"QUJ\xc3\xa9", "", "Invalid symbol 169, offset 4."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            std::string out = decode_base64(c.input);
            EXPECT_EQ(c.error, "") << "decoded";
            EXPECT_EQ(out, c.output);
        } catch (const Base64Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // Known encodings at every length of the last group, and past the six bytes taken at once.
    const std::vector<std::pair<std::string, std::string>> known = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},         {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"foobar!", "Zm9vYmFyIQ=="},
        {"Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
        {std::string("\xff\xfe\xfd\x00\x01\x02\xfc", 7), "//79AAEC/A=="},
    };
    for (auto& [bytes, text] : known) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(encode_base64(bytes), text);
    }
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    // every_byte has 256 bytes (256 mod 3 = 1, so the last group is padded) and its substr(1) has
    // 255 (a whole number of groups).
    for (std::string bytes : {std::string(""), std::string("\x00\xff", 2), std::string("minisign"), std::string("ab"),
                              every_byte, every_byte.substr(1)}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
    }
    // Appending keeps what was there.
    std::string out = "x";
    // Each call adds the encoding to the end of what is there: "AB" gives "QUI=", "ABC" gives
    // "QUJD".
    append_base64(out, "AB");
    append_base64(out, "ABC");
    EXPECT_EQ(out, "xQUI=QUJD");
}

// The strict reader's error, the validator and the lossy decoder read bytes the same way.
TEST(Utf8Error, ReportsTheFirstBadSequenceLikeAStrictDecoder) {
    // The lossy decoder puts one of these in place of each bad sequence.
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
        std::string lossy;
    };
    // The counts show how bytes group: "\xe2\x82\x28" is one 2-byte bad sequence then "(", giving
    // one replacement, while "\xed\xa0\x80" and "\xc0\xaf" fail at their first byte and each byte
    // is replaced on its own; a sequence cut off at the end is "incomplete" and replaced once.
    const std::vector<Case> cases = {
        {"plain text", std::nullopt, "plain text"},
        {"\xf0\x9f\x98\x80 \xc3\xa9", std::nullopt, "\xf0\x9f\x98\x80 \xc3\xa9"},
        {"\xf4\x8f\xbf\xbf", std::nullopt, "\xf4\x8f\xbf\xbf"},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0", r},
        {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2", "ab" + r},
        {"a\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 1", "a" + r + "(" + r},
        {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0", r + "("},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0", r},
        {"\xf0\x9f\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 0", r + "A"},
        {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0", r + r},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
        // Past runs of ASCII read a word at a time, and across a word's edge.
        {"0123456789abcdef\xff", "invalid utf-8 sequence of 1 bytes from index 16", "0123456789abcdef" + r},
        {"seven b\xe2\x82\xac and more text", std::nullopt, "seven b\xe2\x82\xac and more text"},
        {"sevenxx\xe2\x82"
         "and more",
         "invalid utf-8 sequence of 2 bytes from index 7", "sevenxx" + r + "and more"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8_error(c.bytes), c.error);
        // Valid exactly when utf8_error reports nothing.
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.error);
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    }
}

// Known digests of "" and "abc"; the expected texts are 64 lowercase hex digits.
TEST(Sha256Hex, WritesLowercaseDigits) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tessaline
