#pragma once
#include <string_view>

#include "lib/semver.hpp"
#include "rules/manifest.hpp"

namespace tessaline {

// Checks a fetched or cached manifest against its minisign signature file and the public key
// setting, then reads it and checks its format. The bytes are used exactly as given: the
// signature covers them byte for byte. Throws Error with the text of the first failure.
Manifest verify_manifest(std::string_view pubkey, std::string_view manifest_bytes, std::string_view signature_bytes);

// The manifest's `app` requirement must hold for the running version. Throws Error.
void check_app_requirement(const Manifest& manifest, const semver::Version& running);

}  // namespace tessaline
