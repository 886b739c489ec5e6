#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/config.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/minisign.hpp"
#include "lib/semver.hpp"

namespace tessaline {

// What went wrong, by the kinds the page's messages tell apart.
enum class UpdateErrorKind {
    no_manifest,  // no valid latest.json at the endpoint
    network,      // the request failed, or the download was answered with a failure status
    no_platform,  // the release has no entry for this platform
    signature,    // the artefact's signature does not check out
    other,
};

class UpdateError : public Error {
public:
    UpdateError(UpdateErrorKind kind, const std::string& text) : Error(text), m_kind(kind) {}
    UpdateErrorKind kind() const { return m_kind; }

private:
    UpdateErrorKind m_kind;
};

// A release newer than the running program, as latest.json describes it.
struct Release {
    semver::Version version;
    std::string running_version;
    std::optional<std::string> notes;
    Json manifest;
    std::string url;        // the artefact for this platform
    std::string signature;  // base64 of its minisign signature file
};

// The key of this build in latest.json's `platforms`: "linux-" and the architecture.
std::string release_platform_key();

struct UpdaterOptions {
    // Each request's limits for connecting (the TLS handshake included) and for a stall, when
    // no byte moves; latest.json is small, so its whole request has a limit too. A download that
    // keeps moving may take as long as it needs.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds manifest_timeout = std::chrono::seconds(30);
    size_t manifest_limit = 1'048'576;
    size_t artefact_limit = 536'870'912;
    std::string platform_key = release_platform_key();
    // PEM of a test authority trusted in place of the built-in roots; empty in the program.
    std::string root_certificates;
};

// True when this build has a release address and a release key: without them it does not update
// itself, and nothing is asked of any server.
bool updates_built_in(const UpdaterSettings& settings);
inline constexpr const char* updates_off_message =
    "This build has no release address or release key built in, so it does not update itself.";

using ChunkReport = std::function<void(size_t length, std::optional<uint64_t> content_length)>;

// The self-update component: fetches latest.json, compares versions, downloads the artefact
// and checks its signature. Only https is spoken, redirects included.
class Updater {
public:
    // Throws UpdateError (other) when this build has no release address or key, or they are
    // unusable; nothing is fetched then.
    Updater(const UpdaterSettings& settings, std::string running_version, UpdaterOptions options);

    // The release when latest.json names a newer version than the running one, else none.
    std::optional<Release> check(std::stop_token stop = {});
    // The artefact's bytes, at most `artefact_limit` of them.
    std::string download(const Release& release, const ChunkReport& on_chunk, std::stop_token stop = {});
    // The bytes against the release's signature and the configured key; with
    // `requireSignedVersion` the signed comment must also name the release's version.
    void verify(const Release& release, std::string_view bytes) const;

private:
    UpdaterSettings m_settings;
    minisign::PublicKey m_key;
    semver::Version m_running;
    UpdaterOptions m_options;
    std::string m_user_agent;
};

// Reads latest.json: the release when its version is newer than `running`, else none. Throws
// UpdateError.
std::optional<Release> read_release_manifest(std::string_view text, const std::string& platform_key,
                                             const semver::Version& running);

}  // namespace tessaline
