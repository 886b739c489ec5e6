/*
 * Fetches and checks the release manifest, downloads the artefact and verifies its minisign
 * signature. The constructor validates the settings once (an https endpoint, a decodable key, a
 * parsable running version) and builds the user agent; check, download and verify rely on those
 * members and build a fresh HttpClient per request from the shared options. Every failure leaves
 * as UpdateError, whose kind picks the page's message: HTTP errors pass through rethrow_fetch,
 * manifest faults through invalid_manifest, and any signature-check Error becomes kind signature.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include <sstream>

#include "lib/http_client.hpp"

namespace tessaline {
namespace {

// Chosen at compile time; a target not listed gives "unknown", so the platform key becomes
// "linux-unknown".
const char* architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

// A malformed manifest gets the same kind as a missing one, no_manifest, with the reason after a
// fixed lead.
[[noreturn]] void invalid_manifest(const std::string& why) {
    throw UpdateError(UpdateErrorKind::no_manifest, "the release manifest is not valid: " + why);
}

// A missing or non-string field becomes an invalid-manifest error naming the key, as in "`url`:
// ...".
std::string string_field(const ObjectReader& object, const std::string& key) {
    try {
        return read_string(object.required(key));
    } catch (const JsonReadError& e) {
        invalid_manifest(fmt::format("`{}`: {}", key, e.what()));
    }
}

HttpClientOptions client_options(const std::string& user_agent, const UpdaterOptions& options) {
    HttpClientOptions o;
    o.user_agent = user_agent;
    // No limit on the whole request, so a download that keeps moving is not cut off; check
    // replaces this with manifest_timeout.
    o.timeout = std::chrono::milliseconds(0);
    o.connect_timeout = options.connect_timeout;
    o.stall_timeout = options.stall_timeout;
    o.https_only = HttpsOnly::always;
    o.root_certificates = options.root_certificates;
    return o;
}

// A failed request as the network error it is; a failure status of the manifest request means
// that the endpoint has no manifest to give.
[[noreturn]] void rethrow_fetch(const HttpError& e, bool manifest) {
    switch (e.failure()) {
        case HttpFailure::status:
            // Kept apart from the artefact case so the page can say the endpoint has no manifest,
            // not that the network failed.
            if (manifest) throw UpdateError(UpdateErrorKind::no_manifest, e.what());
            throw UpdateError(UpdateErrorKind::network,
                              fmt::format("Download request failed with status: {}", status_with_reason(e.status())));
        case HttpFailure::too_large:
            if (manifest) throw UpdateError(UpdateErrorKind::no_manifest, e.what());
            // An oversized artefact is kind other, with the limit in the text; an oversized
            // manifest counts as no manifest.
            throw UpdateError(UpdateErrorKind::other, fmt::format("the update is larger than the limit: {}", e.what()));
        // A request stopped because the program is ending is never reported as a network failure.
        case HttpFailure::stopped: throw UpdateError(UpdateErrorKind::other, "the program is ending");
        default: throw UpdateError(UpdateErrorKind::network, e.what());
    }
}

// Splits the trusted comment on whitespace and looks for the exact word "version:" plus the
// version; for 1.2.3, "timestamp:1 version:1.2.3" matches but "version:1.2.30" does not.
bool names_version(const std::string& comment, const std::string& version) {
    std::istringstream words(comment);
    std::string word;
    while (words >> word)
        if (word == "version:" + version) return true;
    return false;
}

}  // namespace

std::string release_platform_key() { return std::string("linux-") + architecture(); }

// latest.json comes from outside: everything in it is checked before it is used, and the
// artefact it points to is trusted only through the signature checked in `verify`.
std::optional<Release> read_release_manifest(std::string_view text, const std::string& platform_key,
                                             const semver::Version& running) {
    Json json;
    try {
        json = parse_json(text);
    } catch (const JsonReadError& e) {
        invalid_manifest(e.what());
    }
    if (!json.is_object()) invalid_manifest("not a JSON object");
    ObjectReader object(json, "latest.json");
    std::string version_text = string_field(object, "version");
    std::string_view bare = version_text;
    if (bare.starts_with('v')) bare.remove_prefix(1);  // release tags are often written "v1.2.3"
    Release release;
    try {
        // The error shows the text as written, prefix included, while the parse uses the bare
        // form.
        release.version = semver::Version::parse(bare);
    } catch (const semver::ParseError& e) {
        invalid_manifest(fmt::format("`version` {}: {}", version_text, e.what()));
    }
    // Only a newer version is ever offered, so a manifest can never lead to a downgrade.
    if (release.version <= running) return std::nullopt;
    release.running_version = running.to_string();
    // Notes are optional; a value that is not a string is dropped instead of rejecting the
    // manifest.
    if (const Json* notes = object.optional("notes"); notes && notes->is_string()) release.notes = notes->get<std::string>();
    const Json* platforms = object.optional("platforms");
    if (!platforms || !platforms->is_object()) invalid_manifest("`platforms` is missing or not an object");
    // A missing entry for this platform is its own kind, no_platform, distinct from an invalid
    // manifest.
    auto entry = platforms->find(platform_key);
    if (entry == platforms->end())
        throw UpdateError(UpdateErrorKind::no_platform,
                          fmt::format("the release {} has no entry for {}", release.version.to_string(), platform_key));
    if (!entry->is_object()) invalid_manifest(fmt::format("`platforms.{}` is not an object", platform_key));
    ObjectReader platform(*entry, platform_key);
    release.url = string_field(platform, "url");
    release.signature = string_field(platform, "signature");
    // The whole parsed manifest is kept with the release after every field has been read from it.
    release.manifest = std::move(json);
    return release;
}

bool updates_built_in(const UpdaterSettings& settings) {
    // Only the first endpoint is ever consulted, here and in check; an empty first entry counts as
    // no address at all.
    return !settings.endpoints.empty() && !settings.endpoints.front().empty() && !settings.pubkey.empty();
}

Updater::Updater(const UpdaterSettings& settings, std::string running_version, UpdaterOptions options)
    : m_settings(settings), m_options(std::move(options)) {
    // Rejects the settings before any key decoding or fetching, so an unconfigured build never
    // makes a request.
    if (!updates_built_in(m_settings)) throw UpdateError(UpdateErrorKind::other, updates_off_message);
    if (!m_settings.endpoints.front().starts_with("https://"))
        throw UpdateError(UpdateErrorKind::other,
                          fmt::format("the release manifest address is not https: {}", m_settings.endpoints.front()));
    try {
        // The settings hold a wrapped key; unwrapping and decoding failures both surface as one
        // kind other error.
        m_key = minisign::PublicKey::decode(minisign::decode_wrapped(m_settings.pubkey));
    } catch (const Error& e) {
        throw UpdateError(UpdateErrorKind::other, fmt::format("the release public key is not usable: {}", e.what()));
    }
    try {
        m_running = semver::Version::parse(running_version);
    } catch (const semver::ParseError& e) {
        throw UpdateError(UpdateErrorKind::other, fmt::format("the running version {}: {}", running_version, e.what()));
    }
    // The user agent carries the normalised version, not the text the caller passed.
    m_user_agent = fmt::format("Tessaline/{}", m_running.to_string());
}

std::optional<Release> Updater::check(std::stop_token stop) {
    HttpClientOptions o = client_options(m_user_agent, m_options);
    // The manifest is small, so its request also gets an overall time limit alongside the size
    // limit.
    o.timeout = m_options.manifest_timeout;
    HttpClient client(o);
    HttpGet get;
    get.limit = m_options.manifest_limit;
    get.headers = {"Accept: application/json"};
    get.stop = std::move(stop);
    std::string text;
    try {
        text = client.get(m_settings.endpoints.front(), get);
    } catch (const HttpError& e) {
        // `true` makes a failure status or an oversized answer mean "no manifest" instead of a
        // network error.
        rethrow_fetch(e, true);
    }
    // The body is parsed only after a successful fetch; parse errors are thrown by
    // read_release_manifest itself.
    return read_release_manifest(text, m_options.platform_key, m_running);
}

std::string Updater::download(const Release& release, const ChunkReport& on_chunk, std::stop_token stop) {
    // The address comes from the downloaded manifest, so it is checked for https before any
    // request is made.
    if (!release.url.starts_with("https://"))
        throw UpdateError(UpdateErrorKind::other, fmt::format("the release's download address is not https: {}", release.url));
    HttpClient client(client_options(m_user_agent, m_options));
    HttpGet get;
    get.limit = m_options.artefact_limit;
    get.headers = {"Accept: application/octet-stream"};
    // The caller's progress callback receives each chunk's length and the announced content
    // length, if any.
    get.on_chunk = on_chunk;
    get.stop = std::move(stop);
    try {
        return client.get(release.url, get);
    } catch (const HttpError& e) {
        rethrow_fetch(e, false);
    }
}

void Updater::verify(const Release& release, std::string_view bytes) const {
    try {
        // A signature that cannot be decoded is reported the same way as one that does not verify.
        auto signature = minisign::Signature::decode(minisign::decode_wrapped(release.signature));
        minisign::verify(m_key, signature, bytes);
        // The signed comment ties the artefact to its version, so an older signed build cannot be
        // passed off under a newer number.
        if (m_settings.require_signed_version && !names_version(signature.trusted_comment, release.version.to_string()))
            throw Error(fmt::format("the signature does not name version {} (trusted comment: {})",
                                    release.version.to_string(), signature.trusted_comment));
    } catch (const Error& e) {
        // The version mismatch thrown inside the try also arrives here, so every rejection has
        // kind signature.
        throw UpdateError(UpdateErrorKind::signature, e.what());
    }
}

}  // namespace tessaline
