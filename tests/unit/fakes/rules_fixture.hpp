#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tessaline::testing {

// The sixteen bundle paths with small texts of a fixture bundle; `tag` goes into every text so
// that two bundles differ.
std::map<std::string, std::string> fixture_bundle_files(const std::string& tag);

// A manifest.json for those files (digests and sizes computed), compact, keys in the usual order.
std::string fixture_manifest(uint64_t version, const std::map<std::string, std::string>& files,
                             const std::string& app = ">=1.0.0", uint32_t format = 1);

}  // namespace tessaline::testing
