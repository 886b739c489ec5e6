#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

namespace fs = std::filesystem;

// `path` with its last extension replaced, as "corkboard.json" + "json.tmp" -> "corkboard.json.tmp".
fs::path with_extension(const fs::path& path, std::string_view extension);

// Writes `content` to `temp`, flushes it to disk, then renames it over `path`, so a crash leaves
// either the old file or the new one. Throws Error with the system's text.
void write_file_atomic(const fs::path& path, std::string_view content, const fs::path& temp);

// Whole-file reads. Absent file: nullopt. Other failures throw Error.
std::optional<std::string> read_file_if_exists(const fs::path& path);
std::string read_file(const fs::path& path);

// Writes a file in place (truncating), flushed. Throws Error.
void write_file(const fs::path& path, std::string_view content);

// Creates `path` only when nothing is there yet and writes `content` to it. False when the name
// is taken; other failures throw Error with the system's text alone.
bool create_file_exclusive(const fs::path& path, std::string_view content);

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text of errno, as the system gives it ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace tessaline
