#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// Creates `path` only when nothing is there yet, writes `content` to it and flushes it and its
// folder to disk. False when the name is taken; other failures throw Error with the system's
// text alone.
bool create_file_exclusive(const fs::path& path, std::string_view content);

// Flushes a file's content, or a folder's entries, to disk. Throw Error with the system's text
// alone. A file system that cannot flush a folder is no error.
void flush_file(const fs::path& path);
void flush_folder(const fs::path& dir);

// fs::create_directories that also flushes every folder it makes into its parent, so that a
// file stored in it and flushed survives a crash. `ec` is set on failure.
void create_directories_durably(const fs::path& dir, std::error_code& ec);

// Moves `from` aside to `first` or, when that name is taken, to the first free name of
// `first`.1, `first`.2, ...; an earlier file of one of these names is never replaced, also
// when two processes set a file aside at once. Answers the name taken. Throws Error.
fs::path set_aside(const fs::path& from, const fs::path& first);
// The files of the names that `set_aside` gives out for `first` that exist, in no order.
std::vector<fs::path> set_aside_copies(const fs::path& first);

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The text of errno, as the system gives it ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace tessaline
