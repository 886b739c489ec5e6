/*
 * Checks the built-in Config: identity and updater settings, the content security policy's script
 * hash and directives, the hash-source format, and which view and URL pairs may call commands.
 */
#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "lib/resources.hpp"

namespace tessaline {
namespace {

TEST(Config, IdentityAndSettings) {
    Config c = Config::built_in();
    EXPECT_EQ(c.product_name, "Tessaline");
    EXPECT_EQ(c.version, "1.0.1");
    EXPECT_EQ(c.identifier, "com.hadrow.tessaline");
    EXPECT_TRUE(c.updater.require_signed_version);
    EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(Config, PolicyCarriesTheHashOfTheEmbeddedScript) {
    auto script = embedded_file("frontend/src/main.js");
    ASSERT_TRUE(script.has_value());
    std::string csp = Config::built_in().content_security_policy;
    // The hash is computed from the embedded main.js when the test runs, so any edit to the script
    // must show in the policy, followed by ";".
    EXPECT_NE(csp.find("script-src 'self' " + sha256_hash_source(*script) + ";"), std::string::npos);
    for (const char* directive :
         {"default-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data: blob:",
          "media-src 'self' blob:", "font-src 'self'", "frame-src 'none'", "object-src 'none'"}) {
        SCOPED_TRACE(directive);
        EXPECT_NE(csp.find(directive), std::string::npos);
    }
    // The development server is not part of the shipped policy.
    EXPECT_EQ(csp.find("1420"), std::string::npos);
    EXPECT_EQ(csp.find("1421"), std::string::npos);
}

TEST(Config, HashSourceIsBase64OfSha256) {
    // The result is quoted and prefixed with "sha256-", the form a hash source takes in a policy.
    EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Config, OnlyTheShellViewOnItsOwnOriginMayCall) {
    struct Case {
        const char* view;
        const char* url;
        bool allowed;
    } cases[] = {
        {"shell", "tessaline://localhost/", true},
        {"shell", "tessaline://localhost/index.html?x=1#y", true},
        {"shell", "TESSALINE://localhost/", true},
        {"col-abc", "tessaline://localhost/", false},
        {"post-abc", "tessaline://localhost/", false},
        {"shell", "tessaline://localhost.evil/", false},
        {"shell", "tessaline://evil.localhost/", false},
        {"shell", "tessaline://localhost:8080/", false},
        {"shell", "tessaline://user@localhost/", false},
        {"shell", "https://localhost/", false},
        {"shell", "http://tessaline.localhost/", false},
        {"shell", "about:blank", false},
        {"shell", "", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " " + c.url);
        EXPECT_EQ(command_access_allowed(c.view, c.url), c.allowed);
    }
}

}  // namespace
}  // namespace tessaline
