/*
 * Exercises one refresh of the rules bundle against a loopback server. A refresh fetches
 * manifest.json and its signature, checks the app requirement and the version, fetches each blob
 * by its SHA-256 digest, verifies and caches it, then makes the bundle active. run_outcomes drives
 * table cases, each through a fresh RulesRig, and checks the returned status, the one status event
 * sent to the page, the blob request count and every request's user agent. Further tests cover
 * size limits with and without a length header, https-only redirects, reuse and pruning of cached
 * blobs, overlapping refreshes, the refresh_rules command and the updater's sleep schedule.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "lib/encoding.hpp"
#include "rules/rules_refresh.hpp"
#include "rules/rules_state.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/rules_fixture.hpp"
#include "unit/fakes/rules_rig.hpp"
#include "unit/fakes/test_certificates.hpp"
#include "unit/fakes/wait_until.hpp"

namespace tessaline {
namespace {

using namespace testing;
// Short names for the fixture's built-in version and the newer version published throughout.
constexpr uint64_t built_in = built_in_version;
constexpr uint64_t newer = newer_version;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// A bundle whose filter lists are the built-in ones, so that only scripts differ.
Files scripts_only(const std::string& tag) {
    // Swaps in the exact built-in filter list text, so applying this bundle leaves the lists
    // unchanged and no list-change notice is sent.
    Files files = fixture_bundle_files(tag);
    for (const char* list : {"adblock/easylist.txt", "adblock/easyprivacy.txt"})
        files[list] = *filter_list_text(*built_in_rules(), list);
    return files;
}

// Blobs are served at /blobs/ plus the hex SHA-256 of their content, the name the refresh asks
// for.
std::string blob_path(const std::string& text) { return "/blobs/" + sha256_hex(text); }

void publish(RulesRig& r, uint64_t version, const Files& files, const std::string& app = ">=1.0.0") {
    // Signs the manifest with the rig's key and serves it with every file. The default requirement
    // ">=1.0.0" admits the running app, 1.0.1.
    publish_bundle(r.server, RulesRig::key(), fixture_manifest(version, files, app), files);
}

// A manifest edited after it was made (and then signed as it is).
void publish_edited(RulesRig& r, uint64_t version, const Files& files, const std::function<void(Json&)>& edit) {
    // The edit comes before signing, so the signature holds and only the content checks can catch
    // a false size or a dropped path.
    Json m = parse_json(fixture_manifest(version, files));
    edit(m);
    publish_bundle(r.server, RulesRig::key(), to_compact(m), files);
}

// A signed manifest padded with trailing blanks to exactly `size` bytes.
void publish_manifest_of_size(RulesRig& r, size_t size, bool send_length) {
    Files files = fixture_bundle_files("big");
    std::string manifest = fixture_manifest(newer, files);
    // `size` must be at least the manifest's own length. Trailing spaces keep it valid JSON, so
    // only its size is under test.
    manifest.append(size - manifest.size(), ' ');
    publish_bundle(r.server, RulesRig::key(), manifest, files);
    // Served again so that `send_length` decides whether a length header goes out.
    r.server.set("/manifest.json", {200, manifest, send_length});
}

void publish_signature_of_size(RulesRig& r, size_t size, bool send_length) {
    Files files = fixture_bundle_files("sig");
    std::string manifest = fixture_manifest(newer, files);
    publish_bundle(r.server, RulesRig::key(), manifest, files);
    std::string sig = RulesRig::key().sign_for_server(manifest);
    // The signature is padded the same way, with newlines.
    sig.append(size - sig.size(), '\n');
    r.server.set("/manifest.json.sig", {200, sig, send_length});
}

void publish_blob_of_size(RulesRig& r, size_t size, bool send_length) {
    Files files = fixture_bundle_files("blob");
    // Easylist becomes `size` bytes of 'a', so its digest, and with it the blob path in the error,
    // follows from the size alone.
    files["adblock/easylist.txt"] = std::string(size, 'a');
    publish(r, newer, files);
    r.server.set(blob_path(files["adblock/easylist.txt"]), {200, files["adblock/easylist.txt"], send_length});
}

// One refresh attempt and what it must leave behind: the error text (whole or as a prefix), the
// active version, the list-change count, the blob request count, the per-request timeout and an
// extra check run last.
struct Outcome {
    std::string name;
    std::function<void(RulesRig&)> arrange;
    std::string error;  // "{url}" stands for the server's base address; empty: no error
    bool error_is_prefix = false;
    uint64_t active = built_in;
    int lists_changed = 0;
    int blob_requests = -1;  // -1: not checked
    std::chrono::milliseconds timeout = std::chrono::seconds(90);
    std::function<void(RulesRig&)> check = nullptr;
};

// Against a server speaking https with `tls`, plain http without.
void run_outcomes(const std::vector<Outcome>& cases, const TestCertificates* tls = nullptr) {
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RulesRig r(tls);
        // Fixed clock: the status's checkedAt is this value divided by 1000 and truncated, so
        // 1,800,000,000,123 gives 1,800,000,000.
        r.t->set_clock([] { return uint64_t{1'800'000'000'123}; });
        c.arrange(r);
        int lists_changed = 0;
        RefreshOptions options;
        options.request_timeout = c.timeout;
        // Counts list-change notices instead of rebuilding any filters.
        options.lists_changed = [&](AppServices&) { ++lists_changed; };
        // In https cases, the server's certificate is only accepted through the test authority
        // passed here.
        if (tls) options.root_certificates = tls->authority_pem();
        Json status = refresh_bundle(r.t.app(), options);

        // The server's address is known only once it runs, so "{url}" in the expected error is
        // filled in here.
        std::string error = replace_all(c.error, "{url}", r.server.base_url());
        if (error.empty()) {
            EXPECT_FALSE(status.contains("error")) << status.dump();
        } else if (c.error_is_prefix) {
            EXPECT_TRUE(status.value("error", "").starts_with(error)) << status.dump();
        } else {
            EXPECT_EQ(status.value("error", ""), error);
        }
        EXPECT_EQ(status["version"], c.active);
        // The source is "bundled" exactly when the built-in version is still active; any other
        // active version came from the server.
        EXPECT_EQ(status["source"], c.active == built_in ? "bundled" : "remote");
        EXPECT_EQ(status["checkedAt"], 1'800'000'000u);
        EXPECT_EQ(lists_changed, c.lists_changed);
        if (c.blob_requests >= 0) {
            EXPECT_EQ(r.server.count_prefix("/blobs/"), static_cast<size_t>(c.blob_requests));
        }
        auto events = r.t.web_views.events_named("corkboard://rules");
        // Every attempt, failed or not, sends exactly one status event to the page, carrying the
        // same JSON the call returned.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, to_compact(status));
        // Every request, redirects included, carries the app's own user agent.
        for (auto& request : r.server.requests()) EXPECT_EQ(request.user_agent, "Tessaline/1.0.1") << request.path;
        if (c.check) c.check(r);
    }
}

TEST(RulesRefresh, OutcomesOfOneAttempt) {
    const Files a = fixture_bundle_files("a");
    const std::string big = "the response body is larger than request limit: ";
    // After each name come the error, whether it is a prefix, the active version, the list
    // changes, the blob requests, the timeout and the check. The requirement case publishes the
    // active version yet still fails, so the requirement is checked before versions are compared.
    std::vector<Outcome> cases = {
        {"same version as the active bundle", [&](RulesRig& r) { publish(r, built_in, a); }, "", false, built_in, 0, 0},
        {"lower version", [&](RulesRig& r) { publish(r, built_in - 1, a); }, "", false, built_in, 0, 0},
        {"higher version", [&](RulesRig& r) { publish(r, newer, a); }, "", false, newer, 1, 16,
         std::chrono::seconds(90),
         [&](RulesRig& r) {
             // The manifest is cached byte for byte as served.
             EXPECT_EQ(read_test_file(r.rules() / "manifest.json"), fixture_manifest(newer, a));
             // The signature is stored as base64 text whose decoding begins with an "untrusted
             // comment: " line.
             EXPECT_EQ(decode_base64(read_test_file(r.rules() / "manifest.json.sig")).substr(0, 19), "untrusted comment: ");
             for (auto& [path, text] : a) EXPECT_EQ(read_test_file(r.rules() / "blobs" / sha256_hex(text)), text) << path;
             EXPECT_EQ(*current_rules(r.t.app())->files.at("injections/x.js"), a.at("injections/x.js"));
             EXPECT_TRUE(current_rules(r.t.app())->remote);
             // No temporary manifest.part is left behind after a success.
             EXPECT_FALSE(fs::exists(r.rules() / "manifest.part"));
         }},
        {"higher version, only scripts changed", [&](RulesRig& r) { publish(r, newer, scripts_only("s")); }, "", false,
         newer, 0, 16},
        {"requirement excludes the running version", [&](RulesRig& r) { publish(r, built_in, a, ">=2.0"); },
         "bundle 202610291748 targets app >=2.0, this is 1.0.1", false, built_in, 0, 0},
        {"unparsable requirement", [&](RulesRig& r) { publish(r, newer, a, "1.0 || 2.0"); },
         "manifest app requirement `1.0 || 2.0`: expected comma after minor version number, found '|'"},
        {"a bundle file missing from the manifest",
         [&](RulesRig& r) {
             // tiktok.js is the fourteenth table path. Its absence stops the refresh after the 13
             // blobs before it in table order were fetched. Nothing has been written yet, so the
             // rules folder does not exist.
             publish_edited(r, newer, a, [](Json& m) { m["files"].erase("injections/tiktok.js"); });
         },
         "bundle 202700000000 lacks injections/tiktok.js", false, built_in, 0, 13,
         std::chrono::seconds(90), [](RulesRig& r) { EXPECT_FALSE(fs::exists(r.rules())); }},
        {"wrong size",
         [&](RulesRig& r) {
             // A false size in a correctly signed manifest is caught the same way as a wrong
             // digest.
             publish_edited(r, newer, a, [](Json& m) { m["files"]["injections/x.css"]["size"] = 1; });
         },
         "injections/x.css: content does not match the manifest"},
        {"wrong digest",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // The blob served under x.css's digest has other content, so the digest check fails.
             r.server.set(blob_path(a.at("injections/x.css")), {200, "/* tampered */"});
         },
         "injections/x.css: content does not match the manifest"},
        {"blob that is not UTF-8",
         [&](RulesRig& r) {
             Files bad = a;
             // These two trailing bytes are not valid UTF-8, and every blob must be UTF-8 text.
             bad["injections/x.js"] = "ok \xff\xfe";
             publish(r, newer, bad);
         },
         "injections/x.js: not UTF-8"},
        {"manifest 404", [&](RulesRig& r) { r.server.set("/manifest.json", {404, "no"}); },
         "GET {url}manifest.json: http status: 404"},
        {"manifest 500", [&](RulesRig& r) { r.server.set("/manifest.json", {500, "no"}); },
         "GET {url}manifest.json: http status: 500"},
        {"signature 404",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // The manifest is served but its signature is not.
             r.server.remove("/manifest.json.sig");
         },
         "GET {url}manifest.json.sig: http status: 404"},
        {"signature 500",
         [&](RulesRig& r) {
             publish(r, newer, a);
             r.server.set("/manifest.json.sig", {500, ""});
         },
         "GET {url}manifest.json.sig: http status: 500"},
        {"blob 404",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // One failing blob ends the attempt, and the error names that blob's address.
             r.server.remove(blob_path(a.at("injections/common.js")));
         },
         "GET {url}blobs/" + sha256_hex(a.at("injections/common.js")) + ": http status: 404"},
        {"blob 500",
         [&](RulesRig& r) {
             publish(r, newer, a);
             r.server.set(blob_path(a.at("injections/poster.js")), {500, "x"});
         },
         "GET {url}blobs/" + sha256_hex(a.at("injections/poster.js")) + ": http status: 500"},
        {"redirect to another scheme",
         [](RulesRig& r) {
             // A redirect off https is refused whatever its scheme; here it points to a file
             // address.
             r.server.set("/manifest.json", {302, "", true, {{"Location", "file:///etc/passwd"}}});
         },
         "GET {url}manifest.json: refused a redirect to a non-https address: file:///etc/passwd"},
        {"redirect to plain http",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // The rig serves plain http, so even a relative redirect to the same server lands on
             // http and is refused; the check shows the new path was never asked for.
             r.server.set("/manifest.json", {301, "", true, {{"Location", "/elsewhere/manifest.json"}}});
             r.server.set("/elsewhere/manifest.json", {200, fixture_manifest(newer, a)});
         },
         "GET {url}manifest.json: refused a redirect to a non-https address: {url}elsewhere/manifest.json", false,
         built_in, 0, 0, std::chrono::seconds(90),
         [](RulesRig& r) { EXPECT_EQ(r.server.count("/elsewhere/manifest.json"), 0u); }},
        {"time-out",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // The manifest answer is held back for 5 s against a 300 ms request timeout; only the
             // start of the error is fixed.
             r.server.set("/manifest.json", {200, fixture_manifest(newer, a), true, {}, std::chrono::seconds(5)});
         },
         "GET {url}manifest.json: timeout: ", true, built_in, 0, -1, std::chrono::milliseconds(300)},
        {"manifest cannot be cached",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // A folder at manifest.json's path makes writing the manifest fail; all 16 blobs were
             // fetched and written before that.
             fs::create_directories(r.rules() / "manifest.json" / "x");
         },
         "caching manifest.json: ", true, built_in, 0, 16, std::chrono::seconds(90),
         [&](RulesRig& r) {
             // Blobs written before the failure stay: they are valid files named by their digest.
             EXPECT_TRUE(fs::exists(r.rules() / "blobs" / sha256_hex(a.at("injections/x.js"))));
         }},
        {"blob cannot be cached",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // A folder in the way of easylist's blob makes that write fail. The manifest is
             // written only after all blobs, so it is never cached.
             fs::create_directories(r.rules() / "blobs" / sha256_hex(a.at("adblock/easylist.txt")) / "x");
         },
         "caching adblock/easylist.txt: ", true, built_in, 0, 16, std::chrono::seconds(90),
         [](RulesRig& r) { EXPECT_FALSE(fs::exists(r.rules() / "manifest.json")); }},
    };
    run_outcomes(cases);
}

// Every request stays on https: a redirect to plain http is refused before anything is asked
// there, and the refusal is the status's error.
TEST(RulesRefresh, RedirectsStayOnHttps) {
    const Files a = fixture_bundle_files("a");
    // A plain-http server, reached only if a redirect to it were followed.
    LoopbackHttpServer plain;
    plain.set("/manifest.json", {200, fixture_manifest(newer, a)});
    std::vector<Outcome> cases = {
        {"https to plain http",
         [&](RulesRig& r) {
             publish(r, newer, a);
             r.server.set("/manifest.json", {302, "moved", true, {{"Location", plain.base_url() + "manifest.json"}}});
         },
         "GET {url}manifest.json: refused a redirect to a non-https address: " + plain.base_url() + "manifest.json",
         false, built_in, 0, 0, std::chrono::seconds(90),
         [&](RulesRig& r) {
             // The plain server received no request at all: the redirect is refused before
             // connecting.
             EXPECT_TRUE(plain.requests().empty());
             EXPECT_FALSE(fs::exists(r.rules() / "manifest.json"));
         }},
        {"https to https, followed",
         [&](RulesRig& r) {
             publish(r, newer, a);
             // On the https server, a relative redirect stays on https, is followed, and the
             // bundle applies.
             r.server.set("/manifest.json", {301, "", true, {{"Location", "/elsewhere/manifest.json"}}});
             r.server.set("/elsewhere/manifest.json", {200, fixture_manifest(newer, a)});
         },
         "", false, newer, 1},
        {"a redirect loop",
         [](RulesRig& r) {
             // The answer redirects back to itself until the redirect limit ends the attempt.
             r.server.set("/manifest.json", {302, "", true, {{"Location", "/manifest.json"}}});
         },
         "GET {url}manifest.json: too many redirects"},
    };
    // The shared test certificates make the rig serve https.
    run_outcomes(cases, &TestCertificates::shared());
}

// Each limit holds while the body is read, with and without a length header.
TEST(RulesRefresh, SizeCapsAtTheLimitAndOneByteOver) {
    // Errors end with the limit in bytes: 1048576 for the manifest, 8192 for the signature,
    // 33554432 for a blob.
    const std::string big = "the response body is larger than request limit: ";
    std::vector<Outcome> cases = {
        {"manifest at its limit", [](RulesRig& r) { publish_manifest_of_size(r, manifest_limit, true); }, "", false,
         newer, 1},
        {"manifest at its limit, no length", [](RulesRig& r) { publish_manifest_of_size(r, manifest_limit, false); },
         "", false, newer, 1},
        {"manifest one byte over", [](RulesRig& r) { publish_manifest_of_size(r, manifest_limit + 1, true); },
         "GET {url}manifest.json: " + big + "1048576"},
        {"manifest one byte over, no length",
         [](RulesRig& r) { publish_manifest_of_size(r, manifest_limit + 1, false); },
         "GET {url}manifest.json: " + big + "1048576"},
        {"signature at its limit", [](RulesRig& r) { publish_signature_of_size(r, signature_limit, true); }, "", false,
         newer, 1},
        {"signature at its limit, no length",
         [](RulesRig& r) { publish_signature_of_size(r, signature_limit, false); }, "", false, newer, 1},
        {"signature one byte over", [](RulesRig& r) { publish_signature_of_size(r, signature_limit + 1, true); },
         "GET {url}manifest.json.sig: " + big + "8192"},
        {"signature one byte over, no length",
         [](RulesRig& r) { publish_signature_of_size(r, signature_limit + 1, false); },
         "GET {url}manifest.json.sig: " + big + "8192"},
        {"blob at its limit", [](RulesRig& r) { publish_blob_of_size(r, blob_limit, true); }, "", false, newer, 1},
        {"blob at its limit, no length", [](RulesRig& r) { publish_blob_of_size(r, blob_limit, false); }, "", false,
         newer, 1},
        {"blob one byte over", [](RulesRig& r) { publish_blob_of_size(r, blob_limit + 1, true); },
         "GET {url}blobs/" + sha256_hex(std::string(blob_limit + 1, 'a')) + ": " + big + "33554432"},
        {"blob one byte over, no length", [](RulesRig& r) { publish_blob_of_size(r, blob_limit + 1, false); },
         "GET {url}blobs/" + sha256_hex(std::string(blob_limit + 1, 'a')) + ": " + big + "33554432"},
    };
    run_outcomes(cases);
}

TEST(RulesRefresh, ReusesValidCachedBlobsHealsDamagedOnesAndPrunesTheRest) {
    RulesRig r;
    Files first = fixture_bundle_files("1");
    publish(r, newer, first);
    // The first refresh caches all 16 blobs.
    ASSERT_FALSE(refresh_bundle(r.t.app()).contains("error"));

    // The next bundle changes one script, keeps the rest, and names one extra path.
    Files second = first;
    second["injections/x.js"] = "/* x 2 */";
    const std::string extra = "/* not a bundle path */";
    fs::path damaged = r.rules() / "blobs" / sha256_hex(first.at("injections/threads.js"));
    // Other content is written under threads.js's digest name, so the cached copy no longer
    // matches its name.
    write_test_file(damaged, "/* damaged on disk */");
    // The extra blob is placed in the cache in advance. `served` leaves it out, so the refresh can
    // only find it there.
    write_test_file(r.rules() / "blobs" / sha256_hex(extra), extra);
    Files served = second;
    Json m = parse_json(fixture_manifest(newer + 1, second));
    // The manifest names an extra path outside the bundle table, pointing at that cached blob.
    m["files"]["extra/unused.txt"] = Json{{"sha256", sha256_hex(extra)}, {"size", extra.size()}};
    publish_bundle(r.server, RulesRig::key(), to_compact(m), served);
    // Forgets the first refresh's requests, so the counts below cover this refresh alone.
    r.server.clear_requests();

    Json status = refresh_bundle(r.t.app());
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_EQ(status["version"], newer + 1);
    // Two downloads: the new x.js and the re-fetched threads.js. The valid cached blobs, the extra
    // one included, are reused after their content is checked.
    EXPECT_EQ(r.server.count_prefix("/blobs/"), 2u);
    EXPECT_EQ(r.server.count(blob_path(second.at("injections/x.js"))), 1u);
    EXPECT_EQ(r.server.count(blob_path(first.at("injections/threads.js"))), 1u);
    // The damaged blob was replaced by the fresh download, so the next start can use it.
    EXPECT_EQ(read_test_file(damaged), first.at("injections/threads.js"));
    // The old x.js is pruned; the extra path's blob survives.
    EXPECT_FALSE(fs::exists(r.rules() / "blobs" / sha256_hex(first.at("injections/x.js"))));
    EXPECT_TRUE(fs::exists(r.rules() / "blobs" / sha256_hex(extra)));
    // 17 = the 16 blobs of the new bundle plus the extra path's blob; the old x.js blob was
    // removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(r.rules() / "blobs"), fs::directory_iterator()), 17);
}

TEST(RulesRefresh, TwoRefreshesAtOnceFetchOnceAndLeaveTheNewestActive) {
    RulesRig r;
    Files files = fixture_bundle_files("both");
    std::string manifest = fixture_manifest(newer, files);
    publish_bundle(r.server, RulesRig::key(), manifest, files);
    // The manifest answer is delayed 200 ms so the two refreshes overlap.
    r.server.set("/manifest.json", {200, manifest, true, {}, std::chrono::milliseconds(200)});
    Json first, second;
    std::thread a([&] { first = refresh_bundle(r.t.app()); });
    std::thread b([&] { second = refresh_bundle(r.t.app()); });
    a.join();
    b.join();
    EXPECT_FALSE(first.contains("error"));
    EXPECT_FALSE(second.contains("error"));
    EXPECT_EQ(current_rules(r.t.app())->version, newer);
    // The blobs were fetched once in all, not once per refresh.
    EXPECT_EQ(r.server.count_prefix("/blobs/"), 16u);
    EXPECT_EQ(read_test_file(r.rules() / "manifest.json"), manifest);
    // Each refresh still sends its own status event.
    EXPECT_EQ(r.t.web_views.events_named("corkboard://rules").size(), 2u);
}

// Refreshes take turns within one App: another App's refresh is not held up by a hung one.
TEST(RulesRefresh, TheTurnsBelongToTheApp) {
    RulesRig r;
    HttpResponse hung;
    hung.body = "{}";
    // The manifest answer stalls at once, so this refresh hangs until its stop token fires.
    hung.stall_after = 0;
    r.server.set("/manifest.json", hung);
    std::stop_source stop_first;
    RefreshOptions first_options;
    first_options.stop = stop_first.get_token();
    std::thread first([&] { refresh_bundle(r.t.app(), first_options); });
    // Waits until the first refresh has asked for the manifest, so it is inside its turn.
    ASSERT_TRUE(wait_until([&] { return r.server.count("/manifest.json") == 1; }, std::chrono::seconds(30)));

    TestApp other;
    std::stop_source stop_second;
    stop_second.request_stop();  // it gives up at its first request, once it has its turn
    RefreshOptions second_options;
    second_options.stop = stop_second.get_token();
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        refresh_bundle(other.app(), second_options);
        second_done = true;
    });
    // The other App's refresh must finish while the first is still hung; a turn shared across Apps
    // would make this wait run out after 30 s.
    bool finished = wait_until([&] { return second_done.load(); }, std::chrono::seconds(30));
    // Releases the hung refresh so both threads can be joined.
    stop_first.request_stop();
    first.join();
    second.join();
    EXPECT_TRUE(finished) << "the other App's refresh waited for this one's";
}

TEST(RefreshRulesCommand, AnswersTheStatusAndReportsAMissingAddress) {
    {
        RulesRig r;
        publish(r, newer, fixture_bundle_files("cmd"));
        CommandReply reply = r.t.call("refresh_rules");
        ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
        Json status = parse_json(reply.json_text);
        EXPECT_EQ(status["version"], newer);
        // The status names the address in use, here the rig's server.
        EXPECT_EQ(status["url"], r.server.base_url());
        EXPECT_EQ(parse_json(r.t.call("get_rules").json_text), status);
    }
    LogCapture logs;
    TestApp t;
    // An empty environment value switches updates off.
    ScopedEnv url("TESSALINE_RULES_URL", "");
    CommandReply reply = t.call("refresh_rules");
    Json status = parse_json(reply.json_text);
    // Even without an address, the command answers with a status that has a check time, sends a
    // status event and logs a warning.
    EXPECT_EQ(status["error"], "no update URL configured");
    EXPECT_TRUE(status["checkedAt"].is_number());
    EXPECT_EQ(t.web_views.events_named("corkboard://rules").size(), 1u);
    auto lines = logs.take();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](auto& l) { return l.starts_with("WARN") && l.ends_with("rules: no update URL configured"); }),
              lines.end());
}

TEST(RulesUpdater, SleepsTwentySecondsThenADayAfterEachRefresh) {
    RulesRig r;
    publish(r, newer, fixture_bundle_files("loop"));
    std::vector<std::pair<long, size_t>> sleeps;  // seconds, events seen when the sleep began
    std::stop_source stop;
    UpdaterSchedule schedule;
    // The fake sleep records each wait in seconds and the number of status events seen so far.
    // After the third wait it asks the loop to stop, and returning false ends the loop.
    schedule.sleep = [&](std::chrono::milliseconds d, const std::stop_token& token) {
        EXPECT_FALSE(token.stop_requested());
        sleeps.push_back({static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()), r.t.web_views.events_named("corkboard://rules").size()});
        if (sleeps.size() == 3) stop.request_stop();
        return !token.stop_requested();
    };
    rules_update_loop(r.t.app(), stop.get_token(), schedule);
    // 20 s before the first refresh, then a day (86,400 s) after each of the two refreshes.
    EXPECT_EQ(sleeps, (std::vector<std::pair<long, size_t>>{{20, 0}, {86'400, 1}, {86'400, 2}}));
    EXPECT_EQ(current_rules(r.t.app())->version, newer);

    LogCapture logs;
    ScopedEnv off("TESSALINE_RULES_URL", "");
    // With no address, starting the updater logs exactly one line, the no-address warning.
    start_rules_updater(r.t.app());
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("rules: no update URL configured")) << lines[0];
}

}  // namespace
}  // namespace tessaline
