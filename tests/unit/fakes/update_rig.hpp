#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/loopback_http_server.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/release_fixture.hpp"
#include "unit/fakes/test_certificates.hpp"
#include "update/update_state.hpp"

namespace tessaline::testing {

// An https release server on loopback, an App whose updater settings point at it with the
// release key, a copy of an executable as the install target and a relaunch that is recorded.
class UpdateRig {
public:
    // `endpoint` replaces the address of latest.json on the loopback server.
    explicit UpdateRig(std::optional<std::string> endpoint = std::nullopt);
    ~UpdateRig();

    static Config config_for(const std::string& endpoint, const std::string& pubkey);

    // Serves latest.json and the artefact, signed for `version` by the release key.
    void publish(const std::string& artefact, const std::string& version = "1.0.2");
    void publish_manifest(const ReleaseManifest& manifest);
    std::string artefact_url() const { return server.base_url() + "download/tessaline"; }

    std::vector<Json> events();  // the `corkboard://update` payloads so far
    Json call(const std::string& command, Json args = Json::object());

    // The progress clock, moved by hand.
    void advance(std::chrono::milliseconds by);

    LoopbackHttpServer server{TestCertificates::shared()};
    TestApp t;
    fs::path target;            // the installed program's stand-in
    std::string original;       // its bytes before any installation
    std::atomic<int> relaunches{0};
    std::vector<fs::path> relaunched;

private:
    std::mutex m_clock_mutex;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

}  // namespace tessaline::testing
