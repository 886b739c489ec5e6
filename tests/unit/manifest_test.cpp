/*
 * Tests three steps that a rules bundle's manifest passes through: `read_manifest`'s strict JSON
 * reading, `verify_manifest`'s signature check followed by that reading, and
 * `check_app_requirement` against the running version. Expected errors are exact strings,
 * positions included, so a changed message fails a case. The helpers `replace_line`, `line_of` and
 * `with_algorithm` edit the text of a signature or public key file line by line to build the bad
 * inputs. The two keys are function-local statics, made once and then reused.
 */
#include <gtest/gtest.h>

#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/rules_fixture.hpp"
#include "lib/encoding.hpp"
#include "lib/minisign.hpp"
#include "rules/verify.hpp"

namespace tessaline {
namespace {

using testing::fixture_bundle_files;
using testing::fixture_manifest;
using testing::MinisignKey;

// A case with an empty `error` must read without throwing; any other case must throw exactly that
// text. For example, in `{"format":1,"format"` the duplicate key's closing quote is the 20th
// character, hence column 20. For "missing app", column 35 is the object's closing brace, where
// the absence becomes known.
TEST(ManifestReader, ReadsTheKnownShapeStrictly) {
    struct Case {
        std::string name;
        std::string json;
        std::string error;  // empty: reads
    };
    const std::string files_a = R"("files":{"a":{"sha256":"x","size":1}})";
    const std::vector<Case> cases = {
        {"minimal", R"({"format":1,"version":5,"app":"*","files":{}})", ""},
        {"unknown keys of any kind", R"({"x":[1,{"a":null}],"format":1,"x":2.5e3,"version":5,"app":"*","files":{"a":{"sha256":"x","size":1,"note":true}}})", ""},
        {"any key order", R"({"files":{},"app":"*","generated":"g","version":5,"format":9})", ""},
        {"duplicate top-level key", R"({"format":1,"format":1,"version":5,"app":"*","files":{}})",
         "duplicate field `format` at line 1 column 20"},
        {"duplicate key in a file entry", R"({"format":1,"version":5,"app":"*","files":{"a":{"sha256":"x","size":1,"size":2}}})",
         "duplicate field `size` at line 1 column 76"},
        {"missing app", R"({"format":2,"version":5,"files":{}})", "missing field `app` at line 1 column 35"},
        {"missing sha256", R"({"format":1,"version":5,"app":"*","files":{"a":{"size":1}}})",
         "missing field `sha256` at line 1 column 57"},
        {"format as a string", R"({"format":"1","version":5,"app":"*","files":{}})",
         "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {"negative version", R"({"format":1,"version":-1,"app":"*","files":{}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 24"},
        {"format beyond 32 bits", R"({"format":4294967296,"version":5,"app":"*","files":{}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"fractional version", R"({"format":1,"version":1.5,"app":"*","files":{}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
        {"files as a list", R"({"format":1,"version":5,"app":"*","files":[]})",
         "invalid type: sequence, expected a map at line 1 column 42"},
        {"file entry as a string", R"({"format":1,"version":5,"app":"*","files":{"a":"x"}})",
         "invalid type: string \"x\", expected struct FileEntry at line 1 column 50"},
        {"app null", R"({"format":1,"version":5,"app":null,"files":{}})",
         "invalid type: null, expected a string at line 1 column 34"},
        {"manifest as a list", "[1,2]", "invalid type: sequence, expected struct Manifest at line 1 column 0"},
        {"trailing garbage", R"({"format":1,"version":5,"app":"*","files":{}} x)", "trailing characters at line 1 column 47"},
        {"two objects", R"({"format":1,"version":5,"app":"*","files":{}}{})", "trailing characters at line 1 column 46"},
        {"position on a later line", "{\n\"format\": 1,\n\"format\": 1}", "duplicate field `format` at line 3 column 8"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"cut short", R"({"format":1,"vers)", "EOF while parsing a string at line 1 column 17"},
        {"trailing comma", R"({"format":1,})", "trailing comma at line 1 column 13"},
        {"nesting without end", R"({"x":)" + std::string(200, '['), "recursion limit exceeded at line 1 column 131"},
    };
    // Only ManifestReadError is caught, so any other exception fails the case as uncaught. A read
    // that succeeds where an error was expected fails on the "read" message.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_manifest(c.json);
            EXPECT_EQ(c.error, "") << "read";
        } catch (const ManifestReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Path "a" appears twice: the later entry ("2", size 2) replaces the earlier one, and "b" stays,
// giving two entries. A version of 202700000000 needs more than 32 bits, and the absent
// `generated` reads as an empty string.
TEST(ManifestReader, KeepsEveryFileEntryAndTheLaterOfARepeatedPath) {
    Manifest m = read_manifest(
        R"({"format":1,"version":202700000000,"app":">=1","files":{"a":{"sha256":"1","size":1},"b":{"sha256":"3","size":3},"a":{"sha256":"2","size":2}}})");
    EXPECT_EQ(m.version, 202700000000u);
    EXPECT_EQ(m.generated, "");
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files.at("a").sha256, "2");
    EXPECT_EQ(m.files.at("a").size, 2u);
}

// Signature files edited the ways an attacker or a broken server would.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
    // Splits on '\n'. A final newline yields no empty last piece, because the loop stops once
    // `start` reaches the size. Every output line ends with '\n'; for example, "a\nb\n" with index
    // 1 and "c" gives "a\nc\n". `at` throws if the index is past the last line.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.at(index) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

std::string line_of(const std::string& text, size_t index) {
    size_t start = 0;
    // Skips `index` newlines; for example, index 1 of "x\ny\nz" starts at 2 and returns "y". On
    // the last line without a newline, `find` gives npos and `substr` runs to the end.
    for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::string with_algorithm(const std::string& sig_text, char second) {
    // The second line of a signature file is base64. Here it is decoded, its byte at offset 1 is
    // overwritten, and it is encoded again, so only that byte differs from a real signature.
    std::string bin = decode_base64(line_of(sig_text, 1));
    bin[1] = second;
    return replace_line(sig_text, 1, encode_base64(bin));
}

TEST(VerifyManifest, AcceptsOnlyTheConfiguredKeysSignatureOverTheExactBytes) {
    // Being static, both keys are generated once per process. `other` exists only to sign with a
    // key that the configured public key does not match.
    static MinisignKey key;
    static MinisignKey other;
    const std::string manifest = fixture_manifest(202700000000, fixture_bundle_files("a"));
    const std::string pubkey = key.pubkey_setting();
    const std::string signed_ed = key.sign(manifest);
    // The `true` argument gives the signature form that the cases below name legacy. Both forms
    // must verify under the same public key.
    const std::string signed_legacy = key.sign(manifest, true);

    struct Case {
        std::string name;
        std::string pubkey;
        std::string manifest;
        std::string sig_file;  // as the server publishes it: base64 of the text
        std::string error;     // empty: verifies
    };
    // The server publishes the signature file as base64 of its text, so signature text goes
    // through `b64` once more. This makes the "not base64" cases errors of that outer layer.
    auto b64 = [](const std::string& s) { return encode_base64(s); };
    const std::string sig_prefix = "manifest signature: ";
    // The error prefix names the input that failed: "manifest signature", "rules public key", or
    // "manifest" for the signed bytes. The format check comes after a full read, since "format 2
    // without app" fails on the missing field and not on the format.
    const std::vector<Case> cases = {
        {"prehashed ED", pubkey, manifest, b64(signed_ed), ""},
        {"legacy Ed", pubkey, manifest, b64(signed_legacy), ""},
        {"blanks around both settings", "  " + pubkey + "\n", manifest, "\n" + b64(signed_ed) + " \n", ""},
        {"carriage returns in the files", b64(replace_line(key.public_key_file(), 0, "untrusted comment: x\r")),
         manifest, b64(replace_line(signed_ed, 0, "untrusted comment: y\r")), ""},
        {"one added space", pubkey, manifest + " ", b64(signed_ed), sig_prefix + minisign::verification_failed_text},
        {"one changed byte, legacy", pubkey, "[" + manifest.substr(1), b64(signed_legacy),
         sig_prefix + minisign::verification_failed_text},
        {"edited trusted comment", pubkey, manifest, b64(replace_line(signed_ed, 2, "trusted comment: fixturf")),
         sig_prefix + minisign::verification_failed_text},
        {"trusted comment line without its prefix", pubkey, manifest,
         b64(replace_line(signed_ed, 2, "trusted: fixture")), sig_prefix + minisign::invalid_encoding_text},
        {"another key", pubkey, manifest, b64(other.sign(manifest)), sig_prefix + minisign::different_key_text},
        {"unsupported signature algorithm", pubkey, manifest, b64(with_algorithm(signed_ed, 'x')),
         sig_prefix + minisign::unsupported_algorithm_text},
        {"legacy signature relabelled as prehashed", pubkey, manifest, b64(with_algorithm(signed_legacy, 'D')),
         sig_prefix + minisign::verification_failed_text},
        {"signature file not base64", pubkey, manifest, "not*base64", "manifest signature: Invalid symbol 42, offset 3."},
        {"signature file of bytes that are not UTF-8", pubkey, manifest, "QUJD\xff\xfe",
         "manifest signature: Invalid symbol 239, offset 4."},
        {"signature file decoding to non-UTF-8", pubkey, manifest, b64("\xc3"),
         "manifest signature: incomplete utf-8 byte sequence from index 0"},
        {"signature line of the wrong length", pubkey, manifest, b64(replace_line(signed_ed, 1, b64("EDshort"))),
         sig_prefix + minisign::invalid_encoding_text},
        {"signature with two lines", pubkey, manifest, b64(line_of(signed_ed, 0) + "\n" + line_of(signed_ed, 1)),
         sig_prefix + minisign::invalid_encoding_text},
        {"key of one line", b64("untrusted comment: only\n"), manifest, b64(signed_ed),
         std::string("rules public key: ") + minisign::invalid_encoding_text},
        {"empty key", "", manifest, b64(signed_ed), std::string("rules public key: ") + minisign::invalid_encoding_text},
        {"key not base64", "RWQ=x", manifest, b64(signed_ed), "rules public key: Invalid symbol 61, offset 3."},
        {"key of another algorithm", b64(replace_line(key.public_key_file(), 1, b64("Xd" + std::string(40, 'k')))),
         manifest, b64(signed_ed), std::string("rules public key: ") + minisign::unsupported_algorithm_text},
        {"duplicate keys in a signed manifest", pubkey, R"({"format":1,"format":1})",
         b64(key.sign(R"({"format":1,"format":1})")), "manifest: duplicate field `format` at line 1 column 20"},
        {"wrong types in a signed manifest", pubkey, R"({"format":true})", b64(key.sign(R"({"format":true})")),
         "manifest: invalid type: boolean `true`, expected u32 at line 1 column 14"},
        {"trailing garbage in a signed manifest", pubkey, manifest + "x", b64(key.sign(manifest + "x")),
         "manifest: trailing characters at line 1 column " + std::to_string(manifest.size() + 1)},
        {"format 2", pubkey, fixture_manifest(5, {}, "*", 2), b64(key.sign(fixture_manifest(5, {}, "*", 2))),
         "manifest format 2 (this build reads 1)"},
        {"format 2 without app", pubkey, R"({"format":2,"version":5,"files":{}})",
         b64(key.sign(R"({"format":2,"version":5,"files":{}})")), "manifest: missing field `app` at line 1 column 35"},
    };
    // A case that verifies must also read correctly: `fixture_bundle_files("a")` yields 16
    // entries, and the version is the one given to `fixture_manifest` at 385. Errors are caught as
    // the base `Error`, since failures come from several layers.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Manifest m = verify_manifest(c.pubkey, c.manifest, c.sig_file);
            EXPECT_EQ(c.error, "") << "verified";
            EXPECT_EQ(m.version, 202700000000u);
            EXPECT_EQ(m.files.size(), 16u);
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(CheckAppRequirement, NamesTheBundleTheRequirementAndTheRunningVersion) {
    struct Case {
        std::string app;
        std::string error;
    };
    // Every requirement below is tested against 1.0.1: "^1" and ">=1.0.0, <2" admit it, while
    // ">=2.0" and "=1.0.0" do not.
    const auto running = semver::Version::parse("1.0.1");
    for (auto& c : std::vector<Case>{
             {"*", ""},
             {"^1", ""},
             {">=1.0.0, <2", ""},
             {">=2.0", "bundle 7 targets app >=2.0, this is 1.0.1"},
             {"=1.0.0", "bundle 7 targets app =1.0.0, this is 1.0.1"},
             {"one", "manifest app requirement `one`: unexpected character 'o' while parsing major version number"},
         }) {
        SCOPED_TRACE(c.app);
        // Only `version` and `app` are set. The refusal text names the bundle by `version` (7) and
        // quotes the requirement as written.
        Manifest m;
        m.version = 7;
        m.app = c.app;
        try {
            check_app_requirement(m, running);
            EXPECT_EQ(c.error, "");
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace tessaline
