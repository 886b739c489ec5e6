/*
 * Parses semantic versions and version requirements and decides whether a version satisfies a
 * requirement. Small readers each consume from a string_view held by reference, with a Pos naming
 * the part being read so every ParseError names it. A requirement's comparators must all match,
 * and a pre-release version needs more, as VersionReq::matches shows.
 */
#include "lib/semver.hpp"

#include <fmt/format.h>

namespace tessaline::semver {
namespace {

enum class Pos { major, minor, patch, pre, build };

const char* pos_name(Pos p) {
    switch (p) {
        case Pos::major: return "major version number";
        case Pos::minor: return "minor version number";
        case Pos::patch: return "patch version number";
        case Pos::pre: return "pre-release identifier";
        case Pos::build: return "build metadata";
    }
    return "";
}

std::string quoted(char c) {
    if (c == '\0') return "'\\0'";
    if (c == '\'') return "'\\''";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fmt::format("'\\u{{{:x}}}'", static_cast<unsigned>(c));
    return fmt::format("'{}'", c);
}

[[noreturn]] void fail(std::string text) { throw ParseError(std::move(text)); }
[[noreturn]] void unexpected_end(Pos p) { fail(fmt::format("unexpected end of input while parsing {}", pos_name(p))); }
[[noreturn]] void empty_segment(Pos p) { fail(fmt::format("empty identifier segment in {}", pos_name(p))); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Digits without a leading zero, within 64 bits. Consumes them from `s`.
uint64_t numeric(std::string_view& s, Pos p) {
    uint64_t value = 0;
    size_t len = 0;
    while (len < s.size() && is_digit(s[len])) {
        // A second digit after a leading 0 is rejected, so "0" parses but "01" fails.
        if (value == 0 && len > 0) fail(fmt::format("invalid leading zero in {}", pos_name(p)));
        uint64_t digit = static_cast<uint64_t>(s[len] - '0');
        // The bound is tested before multiplying: at value 1844674407370955161 a digit 5 passes
        // and 6 fails, so 18446744073709551615 is the largest accepted value.
        if (value > (UINT64_MAX - digit) / 10) fail(fmt::format("value of {} exceeds u64::MAX", pos_name(p)));
        value = value * 10 + digit;
        ++len;
    }
    if (len == 0) {
        if (s.empty()) unexpected_end(p);
        fail(fmt::format("unexpected character {} while parsing {}", quoted(s.front()), pos_name(p)));
    }
    s.remove_prefix(len);
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers have no leading
// zero. Consumes them from `s`; an empty result means none were there.
std::string identifiers(std::string_view& s, Pos p) {
    // done counts characters of finished segments and their dots, seg the length of the current
    // one, nondigit whether it holds a non-digit. For "rc.1+b" the walk stops at '+', returns
    // "rc.1" and leaves "+b" in s.
    size_t done = 0;
    size_t seg = 0;
    bool nondigit = false;
    for (;;) {
        size_t at = done + seg;
        if (at < s.size() && is_ident_char(s[at])) {
            if (!is_digit(s[at])) nondigit = true;
            ++seg;
            continue;
        }
        bool dot = at < s.size() && s[at] == '.';
        // No identifier and no dot returns empty for the caller to reject; a leading dot, two dots
        // in a row or a trailing dot is an empty segment.
        if (seg == 0) {
            if (done == 0 && !dot) return {};
            empty_segment(p);
        }
        // Leading zeros are refused only in all-digit pre-release segments longer than one, so
        // "-01" fails while "-0a" and build "+01" pass.
        if (p == Pos::pre && seg > 1 && !nondigit && s[done] == '0')
            fail(fmt::format("invalid leading zero in {}", pos_name(p)));
        done += seg;
        if (!dot) {
            std::string out(s.substr(0, done));
            s.remove_prefix(done);
            return out;
        }
        ++done;
        seg = 0;
        nondigit = false;
    }
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers; build metadata may
// carry leading zeros, and of two equal numbers the one written with fewer ranks first
// ("1" < "01"), so that only identical texts compare equal, as `==` has it.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        std::string_view va = a, vb = b;
        while (va.size() > 1 && va.front() == '0') va.remove_prefix(1);
        while (vb.size() > 1 && vb.front() == '0') vb.remove_prefix(1);
        // After leading zeros are stripped, the longer digit run is the larger number, so "9" <
        // "10" without conversion and digit runs beyond 64 bits still compare.
        if (va.size() != vb.size()) return va.size() <=> vb.size();
        if (auto c = va.compare(vb) <=> 0; c != 0) return c;
        return a.size() <=> b.size();
    }
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Compares segment by segment; when one list runs out with every shared segment equal, the shorter
// ranks first, so "alpha" < "alpha.1".
std::strong_ordering compare_dotted(std::string_view a, std::string_view b) {
    for (;;) {
        size_t ea = a.find('.'), eb = b.find('.');
        if (auto c = compare_identifier(a.substr(0, ea), b.substr(0, eb)); c != 0) return c;
        if (ea == std::string_view::npos || eb == std::string_view::npos) {
            if (ea == eb) return std::strong_ordering::equal;
            return ea == std::string_view::npos ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
    }
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

void skip_spaces(std::string_view& s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
}

bool take_wildcard(std::string_view& s, char* which = nullptr) {
    if (s.empty() || (s.front() != '*' && s.front() != 'x' && s.front() != 'X')) return false;
    if (which) *which = s.front();
    s.remove_prefix(1);
    return true;
}

// With no operator the comparator defaults to caret and explicit_op is cleared, which lets a
// wildcard part turn it into Op::wildcard: "1.x" becomes wildcard, while ">1.x" stays greater with
// the minor unset.
Op take_op(std::string_view& s, bool& explicit_op) {
    explicit_op = true;
    if (take(s, '=')) return Op::exact;
    if (take(s, '>')) return take(s, '=') ? Op::greater_eq : Op::greater;
    if (take(s, '<')) return take(s, '=') ? Op::less_eq : Op::less;
    if (take(s, '~')) return Op::tilde;
    if (take(s, '^')) return Op::caret;
    explicit_op = false;
    return Op::caret;
}

// One comparator, with the position reached (for the "expected comma" message).
Comparator comparator(std::string_view& s, Pos& pos) {
    Comparator c;
    bool explicit_op = false;
    c.op = take_op(s, explicit_op);
    skip_spaces(s);
    pos = Pos::major;
    c.major = numeric(s, pos);
    // Once the minor is a wildcard the patch must be one too: "1.*.*" parses, "1.*.3" fails.
    bool wildcard = false;
    if (take(s, '.')) {
        pos = Pos::minor;
        if (take_wildcard(s)) {
            wildcard = true;
            if (!explicit_op) c.op = Op::wildcard;
        } else {
            c.minor = numeric(s, pos);
        }
    }
    if (take(s, '.')) {
        pos = Pos::patch;
        if (take_wildcard(s)) {
            if (!explicit_op) c.op = Op::wildcard;
        } else if (wildcard) {
            fail("unexpected character after wildcard in version req");
        } else {
            c.patch = numeric(s, pos);
        }
    }
    // A pre-release or build is read only after a patch; in "1.2-rc" the '-' is left over, and the
    // caller reports a missing comma after the minor version number.
    if (c.patch && take(s, '-')) {
        pos = Pos::pre;
        c.pre.text = identifiers(s, pos);
        if (c.pre.empty()) empty_segment(pos);
    }
    if (c.patch && take(s, '+')) {
        pos = Pos::build;
        if (identifiers(s, pos).empty()) empty_segment(pos);
    }
    skip_spaces(s);
    return c;
}

// Unset minor or patch match anything, so "=1.2" accepts every 1.2.x; the pre-release must be
// identical, so an empty one rejects every pre-release version.
bool matches_exact(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return false;
    return v.pre == c.pre;
}

// Decides at the first differing part; a part the comparator leaves unset ends the test as false,
// so ">1" accepts 2.0.0 but no 1.x version.
bool matches_greater(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major > c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
    return v.pre > c.pre;
}

bool matches_less(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major < c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor < *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch < *c.patch;
    return v.pre < c.pre;
}

// Major and any given minor must be equal; a given patch may rise, so "~1.2.3" accepts 1.2.5 but
// not 1.3.0, and with an equal patch the pre-release must not fall below the comparator's.
bool matches_tilde(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
    return v.pre >= c.pre;
}

// The leftmost nonzero part given is fixed: "^1.2.3" accepts versions below 2.0.0, "^0.2.3" keeps
// minor 2 with patch at least 3, "^0.0.3" only 0.0.3; without a patch, "^1.2" needs minor at least
// 2 and "^0.2" minor exactly 2.
bool matches_caret(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (!c.minor) return true;
    uint64_t minor = *c.minor;
    if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
    uint64_t patch = *c.patch;
    if (c.major > 0) {
        if (v.minor != minor) return v.minor > minor;
        if (v.patch != patch) return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor) return false;
        if (v.patch != patch) return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    return v.pre >= c.pre;
}

}  // namespace

// An empty pre-release ranks above any other, so 1.0.0-rc < 1.0.0; two non-empty ones compare
// identifier by identifier.
std::strong_ordering operator<=>(const Prerelease& a, const Prerelease& b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_dotted(a.text, b.text);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (auto c = a.pre <=> b.pre; c != 0) return c;
    // Build metadata breaks ties only after everything else: a version without one ranks first,
    // and two builds compare as dotted identifiers, so only identical builds are equal.
    if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
    return compare_dotted(a.build, b.build);
}

// All three numbers are required: "1.2" fails as an unexpected end while parsing the minor version
// number, because the dot after the minor is missing.
Version Version::parse(std::string_view text) {
    if (text.empty()) fail("empty string, expected a semver version");
    std::string_view s = text;
    Version v;
    auto dot = [&](Pos p) {
        if (take(s, '.')) return;
        if (s.empty()) unexpected_end(p);
        fail(fmt::format("unexpected character {} after {}", quoted(s.front()), pos_name(p)));
    };
    Pos pos = Pos::major;
    v.major = numeric(s, pos);
    dot(pos);
    pos = Pos::minor;
    v.minor = numeric(s, pos);
    dot(pos);
    pos = Pos::patch;
    v.patch = numeric(s, pos);
    if (take(s, '-')) {
        pos = Pos::pre;
        v.pre.text = identifiers(s, pos);
        if (v.pre.empty()) empty_segment(pos);
    }
    if (take(s, '+')) {
        pos = Pos::build;
        v.build = identifiers(s, pos);
        if (v.build.empty()) empty_segment(pos);
    }
    // Leftover text is named with the last part read: "1.2.3 " fails with "unexpected character '
    // ' after patch version number".
    if (!s.empty()) fail(fmt::format("unexpected character {} after {}", quoted(s.front()), pos_name(pos)));
    return v;
}

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + pre.text;
    if (!build.empty()) out += "+" + build;
    return out;
}

bool Comparator::matches(const Version& v) const {
    switch (op) {
        case Op::exact:
        case Op::wildcard: return matches_exact(*this, v);
        case Op::greater: return matches_greater(*this, v);
        case Op::greater_eq: return matches_exact(*this, v) || matches_greater(*this, v);
        case Op::less: return matches_less(*this, v);
        case Op::less_eq: return matches_exact(*this, v) || matches_less(*this, v);
        case Op::tilde: return matches_tilde(*this, v);
        case Op::caret: return matches_caret(*this, v);
    }
    return false;
}

VersionReq VersionReq::parse(std::string_view text) {
    std::string_view s = text;
    skip_spaces(s);
    char which = 0;
    {
        // A lone wildcard, spaces around it allowed, yields a requirement with no comparators,
        // which matches every version without a pre-release; a comma or other text after it fails.
        std::string_view rest = s;
        if (take_wildcard(rest, &which)) {
            skip_spaces(rest);
            if (rest.empty()) return {};
            if (rest.front() == ',')
                fail(fmt::format("wildcard req ({}) must be the only comparator in the version req", which));
            fail("unexpected character after wildcard in version req");
        }
    }
    // Checked after each comma, so a 32nd comparator may end the text but a comma after it fails.
    constexpr size_t max_comparators = 32;
    VersionReq req;
    for (;;) {
        std::string_view start = s;
        Pos pos = Pos::major;
        try {
            req.comparators.push_back(comparator(s, pos));
        } catch (const ParseError&) {
            // A lone wildcard among other comparators gets a message that says so.
            std::string_view rest = start;
            // Only a failed comparator that begins with a wildcard followed by end or comma gets
            // the replaced message; any other failure is rethrown unchanged.
            if (take_wildcard(rest, &which)) {
                skip_spaces(rest);
                if (rest.empty() || rest.front() == ',')
                    fail(fmt::format("wildcard req ({}) must be the only comparator in the version req", which));
            }
            throw;
        }
        if (s.empty()) return req;
        if (!take(s, ','))
            fail(fmt::format("expected comma after {}, found {}", pos_name(pos), quoted(s.front())));
        skip_spaces(s);
        if (req.comparators.size() == max_comparators) fail("excessive number of version comparators");
    }
}

bool VersionReq::matches(const Version& v) const {
    for (auto& c : comparators)
        if (!c.matches(v)) return false;
    // A pre-release version also needs some comparator with the same major.minor.patch and a
    // pre-release of its own, so ">=1.0.0-rc" admits 1.0.0-rc.2 but not 1.1.0-rc.
    if (v.pre.empty()) return true;
    for (auto& c : comparators)
        if (c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty()) return true;
    return false;
}

}  // namespace tessaline::semver
