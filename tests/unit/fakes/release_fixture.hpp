#pragma once
#include <string>

#include "lib/json.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "update/updater.hpp"

namespace tessaline::testing {

class LoopbackHttpServer;

// The release key of the test program: made once, thrown away at its end.
const MinisignKey& release_key();

// The trusted comment a release is signed with: it names the version.
std::string release_comment(const std::string& version);
// The manifest's `signature` value for `artefact`: base64 of its minisign signature file.
std::string release_signature(const std::string& artefact, const std::string& version,
                              const MinisignKey& key = release_key());

// One latest.json; `platforms` holds one entry under `platform_key` unless it is empty. A
// discarded `notes` or `pub_date` leaves the key out.
struct ReleaseManifest {
    std::string version = "1.0.2";
    Json notes = "Faster columns.";
    Json pub_date = "2027-01-02T03:04:05Z";
    std::string platform_key = release_platform_key();
    std::string url;
    std::string signature;
    std::string text() const;
};

// Serves latest.json at "/latest.json" and `artefact` at "/download/tessaline", signed for
// `version` by the release key.
void publish_release(LoopbackHttpServer& server, const std::string& artefact, const std::string& version = "1.0.2");

}  // namespace tessaline::testing
