/*
 * Makes rules-bundle fixtures: one small text for each bundled path, a compact manifest listing
 * each text's sha256 and size, and publish_bundle. That function serves the manifest, its base64
 * signature and every text under its own digest.
 */
#include "unit/fakes/rules_fixture.hpp"

#include "lib/encoding.hpp"
#include "lib/json.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline::testing {

std::map<std::string, std::string> fixture_bundle_files(const std::string& tag) {
    std::map<std::string, std::string> files;
    for (auto& f : bundled_files()) files[f.path] = "/* " + f.path + " " + tag + " */\n";
    return files;
}

std::string fixture_manifest(uint64_t version, const std::map<std::string, std::string>& files, const std::string& app,
                             uint32_t format) {
    Json m;
    m["format"] = format;
    m["version"] = version;
    m["generated"] = "fixture " + std::to_string(version);
    m["app"] = app;
    Json entries = Json::object();
    // The size is the text's byte count, and the digest covers exactly the text that
    // publish_bundle serves.
    for (auto& [path, text] : files) entries[path] = Json{{"sha256", sha256_hex(text)}, {"size", text.size()}};
    m["files"] = entries;
    return to_compact(m);
}

}  // namespace tessaline::testing

#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"

namespace tessaline::testing {

void publish_bundle(LoopbackHttpServer& server, const MinisignKey& key, const std::string& manifest,
                    const std::map<std::string, std::string>& files) {
    server.set("/manifest.json", {200, manifest});
    server.set("/manifest.json.sig", {200, key.sign_for_server(manifest)});
    // Blobs are addressed by content, so two paths with identical text share one route.
    for (auto& [path, text] : files) server.set("/blobs/" + sha256_hex(text), {200, text});
}

}  // namespace tessaline::testing
