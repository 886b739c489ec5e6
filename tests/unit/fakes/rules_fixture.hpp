#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tessaline::testing {

class LoopbackHttpServer;
class MinisignKey;

using Files = std::map<std::string, std::string>;  // bundle path -> text

// The built-in bundle's version, and one above it for fixture bundles.
inline constexpr uint64_t built_in_version = 202610291748;
inline constexpr uint64_t newer_version = 202700000000;

// The sixteen bundle paths with small texts of a fixture bundle; `tag` goes into every text so
// that two bundles differ.
std::map<std::string, std::string> fixture_bundle_files(const std::string& tag);

// A manifest.json for those files (digests and sizes computed), compact, keys in the usual order.
std::string fixture_manifest(uint64_t version, const std::map<std::string, std::string>& files,
                             const std::string& app = ">=1.0.0", uint32_t format = 1);

// Serves a manifest, its signature by `key` and the blobs of `files` as a rules server does.
void publish_bundle(LoopbackHttpServer& server, const MinisignKey& key, const std::string& manifest,
                    const std::map<std::string, std::string>& files);

}  // namespace tessaline::testing
