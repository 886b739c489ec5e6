/*
 * Checks a rules manifest's minisign signature against the configured public key, then parses the
 * manifest and checks its format number and the app version it requires. Each step runs through
 * with_prefix, so the text of a failure's Error names the input that was at fault.
 */
#include "rules/verify.hpp"

#include <fmt/format.h>

#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "lib/minisign.hpp"

namespace tessaline {
namespace {

// Runs f, and on Error throws a new Error whose text starts with prefix, e.g. "manifest: " before
// a parse failure; other exceptions pass through unchanged.
template <class F>
auto with_prefix(std::string_view prefix, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Error& e) {
        throw Error(fmt::format("{}: {}", prefix, e.what()));
    }
}

}  // namespace

Manifest verify_manifest(std::string_view pubkey, std::string_view manifest_bytes, std::string_view signature_bytes) {
    // The manifest decides which scripts run inside the networks' pages, so nothing of it is
    // read before its signature by the configured key checks out.
    auto key = with_prefix("rules public key", [&] { return minisign::PublicKey::decode(minisign::decode_wrapped(pubkey)); });
    auto signature = with_prefix("manifest signature", [&] {
        // The signature file is converted lossily to UTF-8 text, while the manifest bytes stay raw
        // for the check.
        return minisign::Signature::decode(minisign::decode_wrapped(to_utf8_lossy(signature_bytes)));
    });
    with_prefix("manifest signature", [&] { minisign::verify(key, signature, manifest_bytes); });
    Manifest manifest = with_prefix("manifest", [&] { return read_manifest(manifest_bytes); });
    // The format is compared only after parsing, against the one format this build reads; any
    // other number, older or newer, is refused.
    if (manifest.format != manifest_format)
        throw Error(fmt::format("manifest format {} (this build reads {})", manifest.format, manifest_format));
    return manifest;
}

void check_app_requirement(const Manifest& manifest, const semver::Version& running) {
    semver::VersionReq req;
    try {
        req = semver::VersionReq::parse(manifest.app);
    } catch (const semver::ParseError& e) {
        throw Error(fmt::format("manifest app requirement `{}`: {}", manifest.app, e.what()));
    }
    // An unparsable requirement and an unmet one both throw Error, each with its own text.
    if (!req.matches(running))
        throw Error(fmt::format("bundle {} targets app {}, this is {}", manifest.version, manifest.app,
                                running.to_string()));
}

}  // namespace tessaline
