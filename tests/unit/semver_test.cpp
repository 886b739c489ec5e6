/*
 * Tests parsing of Version and VersionReq, requirement matching and version ordering against
 * tables of cases. Requirement cases pair a requirement string and a version with the expected
 * match. Malformed input must throw ParseError with an exact message, checked through
 * expect_parse_error. Version tests cover the round trip through to_string and precedence order,
 * including pre-release identifiers. They also check that build metadata takes part in ordering,
 * so that comparison and equality agree.
 */
#include <gtest/gtest.h>

#include "lib/semver.hpp"

namespace tessaline::semver {
namespace {

// Runs the callable and requires it to throw ParseError whose what() equals error exactly. A parse
// that returns is recorded as a failure, and any other exception type escapes the helper and fails
// the test.
template <class F>
void expect_parse_error(F&& parse, const std::string& error) {
    try {
        parse();
        ADD_FAILURE() << "parsed";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()), error);
    }
}

TEST(SemverRequirement, MatchesLikeCargoRequirements) {
    struct Case {
        const char* req;
        const char* version;
        bool matches;
    };
    // Partial versions compare on the parts given: ">1.0" means above every 1.0.x, so 1.0.9 fails,
    // while "<=1" admits 1.99.0. A bare or caret version with major 0 narrows further: "0.2.3"
    // admits 0.2.9 but not 0.3.0, and "^0.0.3" refuses 0.0.4.
    const std::vector<Case> cases = {
        // A bare version means "^".
        {"1.0.0", "1.0.1", true},
        {"1.0.0", "2.0.0", false},
        {"1", "1.9.9", true},
        {"1.2", "1.1.9", false},
        {"0.2.3", "0.2.9", true},
        {"0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.7", true},
        {"^0.0", "0.1.0", false},
        {"^1", "1.0.1", true},
        {"^1.0.2", "1.0.1", false},
        // Exact and partial exact.
        {"=1.0.1", "1.0.1", true},
        {"=1.0", "1.0.9", true},
        {"=1.0", "1.1.0", false},
        {"=1", "1.7.0", true},
        // Greater, less, with partial versions.
        {">1.0.0", "1.0.1", true},
        {">1.0", "1.0.9", false},
        {">1", "1.9.9", false},
        {">=2.0", "1.0.1", false},
        {">=1.0.1", "1.0.1", true},
        {"<1.0.1", "1.0.0", true},
        {"<1.0", "1.0.0", false},
        {"<=1.0", "1.0.9", true},
        {"<=1", "1.99.0", true},
        {"<=1", "2.0.0", false},
        // Tilde.
        {"~1.0.0", "1.0.5", true},
        {"~1.0.0", "1.1.0", false},
        {"~1", "1.5.0", true},
        {"~1.2", "1.2.0", true},
        {"~1.2", "1.3.0", false},
        // Wildcards.
        {"*", "1.0.1", true},
        {"x", "0.0.0", true},
        {"1.*", "1.5.0", true},
        {"1.*", "2.0.0", false},
        {"1.0.x", "1.0.7", true},
        {"1.X.*", "1.3.3", true},
        {">=1.*", "3.0.0", true},
        // Comma-separated comparators all must hold; blanks are allowed around them.
        {">=1.0.0, <2.0.0", "1.0.1", true},
        {">= 1.0.0 ,<1.0.1", "1.0.1", false},
        {">0.9,<=1.0.1,^1", "1.0.1", true},
        // A pre-release matches only a comparator on its own numbers with a pre-release.
        {">=1.0.0", "1.0.1-beta", false},
        {"*", "1.0.1-beta", false},
        {">=1.0.1-alpha", "1.0.1-beta", true},
        {">=1.0.1-beta.2", "1.0.1-beta.11", true},
        {">=1.0.1-beta", "1.0.1-alpha", false},
        {">=1.0.0-alpha", "1.0.1-beta", false},
        {"=1.0.1-rc.1", "1.0.1-rc.1", true},
        {"^1.0.1-rc.1", "1.0.1", true},
        {"<1.0.1", "1.0.1-rc.1", false},
        {">=1.0.0, <1.0.1-0", "1.0.1-rc", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.req) + " vs " + c.version);
        // Both strings are parsed anew for each case, so a string that fails to parse throws out
        // of the test instead of reading as a mismatch.
        EXPECT_EQ(VersionReq::parse(c.req).matches(Version::parse(c.version)), c.matches);
    }
}

// Each message must match word for word, so any change to the parser's wording breaks these cases.
TEST(SemverRequirement, RefusesMalformedRequirementsWithTheReason) {
    struct Case {
        const char* req;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "unexpected end of input while parsing major version number"},
        {">=", "unexpected end of input while parsing major version number"},
        {"abc", "unexpected character 'a' while parsing major version number"},
        {"1.0.0.0", "expected comma after patch version number, found '.'"},
        {"1.2-beta", "expected comma after minor version number, found '-'"},
        {"01.0", "invalid leading zero in major version number"},
        {"1.*.3", "unexpected character after wildcard in version req"},
        {"*, 1.0", "wildcard req (*) must be the only comparator in the version req"},
        {"1.0, x", "wildcard req (x) must be the only comparator in the version req"},
        {"* 1", "unexpected character after wildcard in version req"},
        {"1.0.0-", "empty identifier segment in pre-release identifier"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier"},
        {"1.0.0+", "empty identifier segment in build metadata"},
        {"99999999999999999999", "value of major version number exceeds u64::MAX"},
        {">=1.0,", "unexpected end of input while parsing major version number"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.req);
        expect_parse_error([&] { VersionReq::parse(c.req); }, c.error);
    }
    // Builds "1,1,...,1" with 32 comparators, which parses. One more comma and 1 makes parse
    // throw, so these lines pin a limit of 32 comparators per requirement.
    std::string many = "1";
    for (int i = 0; i < 31; ++i) many += ",1";
    EXPECT_EQ(VersionReq::parse(many).comparators.size(), 32u);
    EXPECT_THROW(VersionReq::parse(many + ",1"), ParseError);
}

TEST(SemverVersion, ParsesStrictlyAndOrdersByPrecedence) {
    EXPECT_EQ(Version::parse("1.0.1").to_string(), "1.0.1");
    // to_string must give back the pre-release and build metadata in their original text.
    EXPECT_EQ(Version::parse("1.2.3-rc.1+build.5").to_string(), "1.2.3-rc.1+build.5");
    struct Bad {
        const char* text;
        const char* error;
    };
    // Versions, unlike requirements, need all three numbers and no surrounding text. "1.0" fails
    // at the end of the minor number, and a trailing blank is refused.
    for (auto& c : std::vector<Bad>{
             {"", "empty string, expected a semver version"},
             {"1.0", "unexpected end of input while parsing minor version number"},
             {"v1.0.0", "unexpected character 'v' while parsing major version number"},
             {"1.0.0 ", "unexpected character ' ' after patch version number"},
             {"1.00.0", "invalid leading zero in minor version number"},
         }) {
        SCOPED_TRACE(c.text);
        expect_parse_error([&] { Version::parse(c.text); }, c.error);
    }
    // In increasing order.
    const std::vector<const char*> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                                              "1.0.1", "1.1.0", "2.0.0"};
    // Only neighbours are compared. The list requires numeric identifiers to rank below
    // alphanumeric ones ("alpha.1" before "alpha.beta") and numeric ones to compare as numbers
    // ("beta.2" before "beta.11").
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE(ordered[i]);
        EXPECT_LT(Version::parse(ordered[i]), Version::parse(ordered[i + 1]));
    }
    EXPECT_EQ(Version::parse("1.0.0"), Version::parse("1.0.0"));
}

// Build metadata ranks last, and the order agrees with equality: two versions compare equal
// exactly when they are the same text, so a sorted list and a set of versions never disagree.
TEST(SemverVersion, BuildMetadataOrderAgreesWithEquality) {
    // In increasing order.
    const std::vector<const char*> ordered = {"1.0.0",      "1.0.0+0",     "1.0.0+00",    "1.0.0+1",
                                              "1.0.0+1.0",  "1.0.0+1.00",  "1.0.0+01",    "1.0.0+001",
                                              "1.0.0+2",    "1.0.0+10",    "1.0.0+a",     "1.0.0+a.1",
                                              "1.0.0+b",    "1.0.1-rc+1.x", "1.0.1-rc+01", "1.0.1"};
    // Every pair is compared, each entry with itself included, so the three-way result must follow
    // the index order and equality must hold only where i equals j. For example, "1.0.0+1.0" and
    // "1.0.0+1.00" must differ, and "1.0.0+01" must rank after "1.0.0+1".
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE(std::string(ordered[i]) + " against " + ordered[j]);
            Version a = Version::parse(ordered[i]), b = Version::parse(ordered[j]);
            EXPECT_EQ(a <=> b, i <=> j);
            EXPECT_EQ(a == b, i == j);
        }
    }
}

}  // namespace
}  // namespace tessaline::semver
