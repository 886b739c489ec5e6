#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/semver.hpp"
#include "rules/manifest.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {

class AppServices;
namespace fs = std::filesystem;

// The running version as a semantic version. Throws Error("app version: ...").
semver::Version app_version(const AppServices& app);

// The cached bytes of one bundle file, when the blob exists with the entry's size and digest.
std::optional<std::string> read_cached_blob(const fs::path& blobs, const FileEntry& entry);

// Writes `bytes` to a sibling whose last extension becomes "part", then renames it over
// `target`; parent folders are made as needed. Throws Error with the system's text.
void write_atomic(const fs::path& target, std::string_view bytes);

// Deletes every file of `blobs` that no entry of the manifest names. Errors are ignored.
void prune_blobs(const fs::path& blobs, const Manifest& manifest);

// The cached bundle of `manifest` as a remote snapshot; nothing is fetched or written.
// Throws Error ("bundle {} lacks {}", "{}: missing from the cache", "{}: not UTF-8").
RulesSnapshotPtr load_cached_bundle(const Manifest& manifest, const fs::path& blobs);

// The start-up step: makes the cached bundle active when it checks out and is newer than the
// built-in one; discards a cached manifest that fails a check (its blobs stay).
void init_rules(AppServices& app);

}  // namespace tessaline
