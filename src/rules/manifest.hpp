#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tessaline {

// One bundle file as the manifest names it: its SHA-256 (64 lowercase hexadecimal digits, also
// its name under "blobs/") and its length in bytes.
struct FileEntry {
    std::string sha256;
    uint64_t size = 0;
};

// manifest.json of the rules server. `files` holds every entry given, also paths the program
// does not use (their blobs survive the pruning).
struct Manifest {
    uint32_t format = 0;
    uint64_t version = 0;
    std::string generated;
    std::string app;
    std::map<std::string, FileEntry> files;
};

inline constexpr uint32_t manifest_format = 1;

// A manifest that is not well-formed JSON of the expected shape. The text reads like a strict
// typed reader's ("missing field `app` at line 1 column 40").
class ManifestReadError : public Error {
public:
    using Error::Error;
};

// Reads the manifest's bytes strictly: required keys, exact types and integer ranges, a known
// key given twice refused, unknown keys ignored, nothing but white space after the object. The
// format number is not judged here.
Manifest read_manifest(std::string_view bytes);

}  // namespace tessaline
