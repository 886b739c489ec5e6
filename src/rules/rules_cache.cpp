/*
 * Restores a downloaded rules bundle from the local cache at start-up, and provides helpers for
 * the cache folder. A cached bundle is a signed manifest.json with its signature, plus blobs named
 * by each file's SHA-256. init_rules verifies the manifest and its app requirement. Only if the
 * manifest's version exceeds the built-in one does it load every blob, checking size, digest and
 * UTF-8, and make the result active. A failed check deletes both manifest files but keeps the
 * blobs, so the built-in bundle stays in use. prune_blobs and write_atomic maintain the folder and
 * are not called here.
 */
#include "rules/rules_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/app_services.hpp"
#include "rules/rules_state.hpp"
#include "lib/encoding.hpp"
#include "lib/data_limits.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "rules/verify.hpp"

namespace tessaline {
namespace {

// Exactly 64 characters of lowercase hexadecimal. Uppercase digits are refused.
bool is_digest_name(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removal errors are ignored, and the blobs folder is not touched.
void discard_cached_bundle(const fs::path& dir, const std::string& reason) {
    log::warn(log::rules, "rules: discarding the cached bundle: {}", reason);
    std::error_code ec;
    fs::remove(dir / "manifest.json", ec);
    fs::remove(dir / "manifest.json.sig", ec);
}

}  // namespace

semver::Version app_version(const AppServices& app) {
    try {
        // The parse error is rethrown as Error. init_rules then does nothing, and the built-in
        // bundle stays in use.
        return semver::Version::parse(app.config().version);
    } catch (const semver::ParseError& e) {
        throw Error(fmt::format("app version: {}", e.what()));
    }
}

std::optional<std::string> read_cached_blob(const fs::path& blobs, const FileEntry& entry) {
    // The digest names a file in the cache folder. Only a true digest can ever match the
    // content, so any other text (a "../" among them) is never turned into a path.
    if (!is_digest_name(entry.sha256)) return std::nullopt;
    fs::path path = blobs / entry.sha256;
    try {
        // A blob longer than its entry is no valid copy: it is refused unread.
        auto bytes = read_file_if_exists(path, std::min<uint64_t>(entry.size, limits::rules_blob));
        // A shorter file fails the size test. A file of the right length with other content fails
        // the digest test.
        if (!bytes || bytes->size() != entry.size || sha256_hex(*bytes) != entry.sha256) return std::nullopt;
        return bytes;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void write_atomic(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // Only the folder step is checked here. The write and rename report their own errors.
    if (ec) throw Error(fmt::format("failed to create {}: {}", target.parent_path().string(), os_error_text(ec.value())));
    write_file_atomic(target, bytes, with_extension(target, "part"));
}

void prune_blobs(const fs::path& blobs, const Manifest& manifest) {
    std::set<std::string> keep;
    // The digests of all entries are kept, including those for paths this program does not use.
    for (auto& [path, entry] : manifest.files) keep.insert(entry.sha256);
    std::error_code ec;
    fs::directory_iterator it(blobs, ec), end;
    // An error while iterating ends the loop quietly. Any file whose name is not a kept digest is
    // removed, whatever its content, and a failed removal is skipped.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (keep.count(name)) continue;
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

RulesSnapshotPtr load_cached_bundle(const Manifest& manifest, const fs::path& blobs) {
    auto snapshot = std::make_shared<RulesSnapshot>();
    snapshot->generated = manifest.generated;
    snapshot->version = manifest.version;
    snapshot->remote = true;
    // The program's paths drive the loop, so extra manifest paths are ignored. The first missing
    // or bad file throws, and no partial snapshot is returned.
    for (auto& file : bundled_files()) {
        auto entry = manifest.files.find(file.path);
        if (entry == manifest.files.end()) throw Error(fmt::format("bundle {} lacks {}", manifest.version, file.path));
        auto bytes = read_cached_blob(blobs, entry->second);
        if (!bytes) throw Error(fmt::format("{}: missing from the cache", file.path));
        if (!is_valid_utf8(*bytes)) throw Error(fmt::format("{}: not UTF-8", file.path));
        snapshot->files[file.path] = std::make_shared<const std::string>(std::move(*bytes));
    }
    return snapshot;
}

void init_rules(AppServices& app) {
    fs::path dir;
    semver::Version running;
    try {
        // With no data folder or an unparsable app version, nothing is read or discarded.
        dir = rules_dir(app);
        running = app_version(app);
    } catch (const Error&) {
        return;
    }
    const uint64_t built_in = bundled_rules_version();
    std::optional<std::string> manifest_bytes;
    try {
        // A manifest that cannot be read, or that is over the size limit, is discarded like a bad
        // one.
        manifest_bytes = read_file_if_exists(dir / "manifest.json", limits::rules_manifest);
    } catch (const Error& e) {
        discard_cached_bundle(dir, e.what());
        return;
    }
    if (!manifest_bytes) {
        log::info(log::rules, "rules: using built-in bundle {}", built_in);
        return;
    }
    try {
        std::optional<std::string> signature;
        try {
            signature = read_file_if_exists(dir / "manifest.json.sig", limits::rules_signature);
        } catch (const Error& e) {
            throw Error(fmt::format("manifest.json.sig: {}", e.what()));
        }
        if (!signature) throw Error(fmt::format("manifest.json.sig: {}", os_error_text(ENOENT)));
        Manifest manifest = verify_manifest(rules_config(app).pubkey, *manifest_bytes, *signature);
        check_app_requirement(manifest, running);
        // An equal or older cached version is not an error: the manifest is kept, and the built-in
        // bundle is used.
        if (manifest.version <= built_in) {
            log::info(log::rules, "rules: using built-in bundle {}", built_in);
            return;
        }
        // A blob failure throws into the handler below, which discards the manifest.
        RulesSnapshotPtr cached = load_cached_bundle(manifest, dir / "blobs");
        log::info(log::rules, "rules: using cached bundle {} (built-in {})", manifest.version, built_in);
        set_active_rules(app, std::move(cached));
    } catch (const Error& e) {
        discard_cached_bundle(dir, e.what());
    }
}

}  // namespace tessaline
