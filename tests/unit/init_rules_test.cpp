/*
 * Checks which rules bundle init_rules activates at start-up from the signed manifest and blobs a
 * refresh leaves in the rules folder. A valid, newer cache is used, while a valid cache no newer
 * than the built-in bundle is kept but not used. Any cache that fails its signature, app-version
 * or blob checks is discarded with a warning. Each case arranges a fresh RulesRig folder, then
 * checks the active version, its remote flag, the single log line, what stays on disk, and that
 * start-up sets no status. The last test refreshes from a published bundle and starts a second App
 * over the same folder.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lib/encoding.hpp"
#include "rules/rules_cache.hpp"
#include "rules/rules_refresh.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/rules_fixture.hpp"
#include "unit/fakes/rules_rig.hpp"

namespace tessaline {
namespace {

using namespace testing;
constexpr uint64_t built_in = built_in_version;
constexpr uint64_t newer = newer_version;

// Puts a signed bundle into the cache folder as a refresh would leave it.
void cache_bundle(const fs::path& rules, const std::string& manifest, const Files& files,
                  const MinisignKey& key = RulesRig::key()) {
    // Blobs are named by the SHA-256 hex of their text, not by their path in Files.
    fs::create_directories(rules / "blobs");
    write_test_file(rules / "manifest.json", manifest);
    // The signature covers the manifest's exact bytes, which is what lets later edits to
    // manifest.json be caught.
    write_test_file(rules / "manifest.json.sig", key.sign_for_server(manifest));
    for (auto& [path, text] : files) write_test_file(rules / "blobs" / sha256_hex(text), text);
}

TEST(InitRules, UsesDiscardsOrKeepsTheCachedBundle) {
    // A key other than RulesRig::key(), used only by the case signed by another key.
    static MinisignKey other;
    const Files files = fixture_bundle_files("cached");
    struct Case {
        std::string name;
        std::function<void(const fs::path& rules)> arrange;
        uint64_t active;
        std::string log;    // the line that must be logged, after "rules: "
        bool manifest_kept;  // manifest.json and its signature still on disk
    };
    // A cache whose version is equal to or older than the built-in one stays on disk while the
    // built-in bundle runs. Each failing check removes the manifest and its signature.
    const std::vector<Case> cases = {
        {"no cache", [](const fs::path&) {}, built_in, "using built-in bundle 202610291748", false},
        {"valid and newer", [&](const fs::path& r) { cache_bundle(r, fixture_manifest(newer, files), files); }, newer,
         "using cached bundle 202700000000 (built-in 202610291748)", true},
        {"valid, same version as the built-in one",
         [&](const fs::path& r) { cache_bundle(r, fixture_manifest(built_in, files), files); }, built_in,
         "using built-in bundle 202610291748", true},
        {"valid, older", [&](const fs::path& r) { cache_bundle(r, fixture_manifest(5, files), files); }, built_in,
         "using built-in bundle 202610291748", true},
        {"signature missing",
         [&](const fs::path& r) {
             cache_bundle(r, fixture_manifest(newer, files), files);
             fs::remove(r / "manifest.json.sig");
         },
         built_in, "discarding the cached bundle: manifest.json.sig: No such file or directory (os error 2)", false},
        {"manifest edited after signing",
         [&](const fs::path& r) {
             cache_bundle(r, fixture_manifest(newer, files), files);
             // One trailing space is enough to fail verification against the signature written for
             // the unedited text.
             write_test_file(r / "manifest.json", fixture_manifest(newer, files) + " ");
         },
         built_in, "discarding the cached bundle: manifest signature: The signature verification failed", false},
        {"signed by another key",
         [&](const fs::path& r) { cache_bundle(r, fixture_manifest(newer, files), files, other); }, built_in,
         "discarding the cached bundle: manifest signature: The signature was created with a different key than the "
         "one provided",
         false},
        {"meant for other app versions",
         [&](const fs::path& r) { cache_bundle(r, fixture_manifest(built_in, files, "<1.0.0"), files); }, built_in,
         "discarding the cached bundle: bundle 202610291748 targets app <1.0.0, this is 1.0.1", false},
        {"a blob deleted",
         [&](const fs::path& r) {
             cache_bundle(r, fixture_manifest(newer, files), files);
             fs::remove(r / "blobs" / sha256_hex(files.at("injections/x.css")));
         },
         built_in, "discarding the cached bundle: injections/x.css: missing from the cache", false},
        {"a blob damaged",
         [&](const fs::path& r) {
             cache_bundle(r, fixture_manifest(newer, files), files);
             // Content that no longer matches its SHA-256 name is reported the same way as a
             // deleted blob: missing from the cache.
             write_test_file(r / "blobs" / sha256_hex(files.at("injections/x.js")), "/* damaged */");
         },
         built_in, "discarding the cached bundle: injections/x.js: missing from the cache", false},
        // A folder, a FIFO or a huge file is refused unread (odd_data_files_test.cpp).
        {"manifest unreadable",
         [&](const fs::path& r) {
             fs::create_directories(r);
             // A link named manifest.json that points at itself cannot be read. Only the start of
             // the error is compared, as the expected text fixes just that prefix.
             fs::create_symlink("manifest.json", r / "manifest.json");
         },
         built_in, "discarding the cached bundle: failed to read ", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesRig rig;
        c.arrange(rig.rules());
        LogCapture logs;
        init_rules(rig.t.app());
        EXPECT_EQ(current_rules(rig.t.app())->version, c.active);
        // remote is set exactly when a cached bundle, not the built-in one, is active.
        EXPECT_EQ(current_rules(rig.t.app())->remote, c.active != built_in);
        auto lines = logs.take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("rules: " + c.log), std::string::npos) << lines[0];
        // The line is a warning exactly when the bundle was discarded.
        EXPECT_EQ(lines[0].starts_with("WARN"), c.log.starts_with("discarding"));
        // The no-cache case checks that no manifest appears. The discarded cases require the
        // signature gone and no regular manifest.json left.
        if (c.manifest_kept || c.name == "no cache") {
            EXPECT_EQ(fs::exists(rig.rules() / "manifest.json"), c.manifest_kept);
        } else {
            EXPECT_FALSE(fs::exists(rig.rules() / "manifest.json.sig"));
            EXPECT_FALSE(fs::is_regular_file(rig.rules() / "manifest.json"));
        }
        // Blobs are never touched at start-up, and the status is left to the first refresh.
        if (fs::exists(rig.rules() / "blobs")) {
            // Neither the deletion case nor the damage case touches the common.js blob, so it must
            // survive every case.
            EXPECT_TRUE(fs::exists(rig.rules() / "blobs" / sha256_hex(files.at("injections/common.js"))));
        }
        EXPECT_TRUE(rules_status(rig.t.app())["checkedAt"].is_null());
        EXPECT_TRUE(rig.t.web_views.events().empty());
    }
}

TEST(InitRules, AfterARefreshTheNextStartUsesTheCache) {
    Files files = fixture_bundle_files("next start");
    std::string manifest = fixture_manifest(newer, files);
    RulesRig first;
    publish_bundle(first.server, RulesRig::key(), manifest, files);
    // The refresh must report no error before its folder stands for a later start.
    ASSERT_FALSE(refresh_bundle(first.t.app()).contains("error"));

    // A second App over the same folder stands for the next start.
    App next(Config::built_in(), Paths::at(first.t.dir()), first.t->services());
    init_rules(next);
    EXPECT_EQ(current_rules(next)->version, newer);
    // The next start's active bundle serves a file's text equal to what was published.
    EXPECT_EQ(rules_file(*current_rules(next), "injections/tiktok.js"), files.at("injections/tiktok.js"));
    EXPECT_EQ(current_rules(next)->generated, "fixture 202700000000");
}

}  // namespace
}  // namespace tessaline
