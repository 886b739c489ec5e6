#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tessaline::semver {

// A text that is not a version or a requirement. Its text says what was wrong and where
// ("unexpected character 'a' while parsing minor version number").
class ParseError : public Error {
public:
    using Error::Error;
};

// A pre-release such as "alpha.1". The empty pre-release ranks above every other, so that
// 1.0.0-alpha < 1.0.0.
struct Prerelease {
    std::string text;
    bool empty() const { return text.empty(); }
    friend std::strong_ordering operator<=>(const Prerelease& a, const Prerelease& b);
    friend bool operator==(const Prerelease& a, const Prerelease& b) = default;
};

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    Prerelease pre;
    std::string build;  // compared last, after everything else is equal

    // "MAJOR.MINOR.PATCH[-PRE][+BUILD]", strictly: no "v", no blanks, no leading zeros.
    static Version parse(std::string_view text);
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

enum class Op { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

// One comparator; a partial version leaves `minor` or `patch` empty.
struct Comparator {
    Op op = Op::caret;
    uint64_t major = 0;
    std::optional<uint64_t> minor;
    std::optional<uint64_t> patch;
    Prerelease pre;

    bool matches(const Version& v) const;
};

// Comma-separated comparators; a bare version means "^"; "*" (or "x", "X") alone matches every
// release. A pre-release version matches only when some comparator names its major, minor and
// patch numbers with a pre-release of its own.
struct VersionReq {
    std::vector<Comparator> comparators;

    static VersionReq parse(std::string_view text);
    bool matches(const Version& v) const;
};

}  // namespace tessaline::semver
