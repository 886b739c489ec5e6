/*
 * Builds update-release fixtures: one process-wide key made on first use, signatures whose trusted
 * comment names the version, a latest.json text, and publish_release. That function puts the
 * artefact and a manifest pointing at it on a loopback server.
 */
#include "unit/fakes/release_fixture.hpp"

#include "lib/encoding.hpp"
#include "unit/fakes/loopback_http_server.hpp"

namespace tessaline::testing {

const MinisignKey& release_key() {
    static MinisignKey key;
    return key;
}

std::string release_comment(const std::string& version) { return "version:" + version + " file:tessaline"; }

std::string release_signature(const std::string& artefact, const std::string& version, const MinisignKey& key) {
    return encode_base64(key.sign(artefact, false, release_comment(version)));
}

std::string ReleaseManifest::text() const {
    Json m = Json::object();
    m["version"] = version;
    // A discarded value lets a test produce a manifest without notes or pub_date.
    if (!notes.is_discarded()) m["notes"] = notes;
    if (!pub_date.is_discarded()) m["pub_date"] = pub_date;
    Json platforms = Json::object();
    // An empty platform_key still writes "platforms", as an empty object.
    if (!platform_key.empty()) platforms[platform_key] = {{"signature", signature}, {"url", url}};
    m["platforms"] = platforms;
    return to_pretty(m);
}

void publish_release(LoopbackHttpServer& server, const std::string& artefact, const std::string& version) {
    server.set("/download/tessaline", {200, artefact});
    ReleaseManifest m;
    m.version = version;
    // base_url ends in a slash, so this address reaches the route set above.
    m.url = server.base_url() + "download/tessaline";
    m.signature = release_signature(artefact, version);
    server.set("/latest.json", {200, m.text()});
}

}  // namespace tessaline::testing
