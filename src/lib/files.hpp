#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/error.hpp"

namespace tessaline {

namespace fs = std::filesystem;

// A file that could not be opened or read: `code` is the system's error number, or 0 when the
// file was refused for what it is (not a regular file, or larger than its kind allows).
class FileError : public Error {
public:
    FileError(const std::string& text, int code) : Error(text), m_code(code) {}
    int code() const { return m_code; }
    bool refused() const { return m_code == 0; }

private:
    int m_code;
};

inline constexpr uint64_t no_size_limit = UINT64_MAX;

// `path` with its last extension replaced, as "corkboard.json" + "json.tmp" -> "corkboard.json.tmp".
fs::path with_extension(const fs::path& path, std::string_view extension);

// Writes `content` to a fresh `temp` (whatever stood at that name is removed first, so a link or
// a FIFO there is never written through), flushes it to disk, then renames it over `path`, so a
// crash leaves either the old file or the new one. A failure removes `temp` again and leaves
// `path` as it was. Throws Error with the system's text.
void write_file_atomic(const fs::path& path, std::string_view content, const fs::path& temp);

// Opens a file for reading only when it is a regular file: without blocking, so a FIFO or a
// device put in its place is never waited on, and with `follow_links` false without following
// a symbolic link. Answers the descriptor (the caller closes it) and fills `size`. Throws
// FileError naming the file.
int open_regular_file(const fs::path& path, bool follow_links, uint64_t& size);

// Whole-file reads of regular files (opened as above, links followed), refused unread when
// larger than `limit`. Absent file: nullopt. Throw FileError.
std::optional<std::string> read_file_if_exists(const fs::path& path, uint64_t limit = no_size_limit);
std::string read_file(const fs::path& path, uint64_t limit = no_size_limit);

// Writes a file in place (truncating), flushed. Throws Error.
void write_file(const fs::path& path, std::string_view content);

// Creates `path` only when nothing is there yet (a link or a FIFO there counts as taken; neither
// is followed), writes `content` to it and flushes it and its folder to disk. False when the
// name is taken; other failures remove the file again and throw Error with the system's text
// alone.
bool create_file_exclusive(const fs::path& path, std::string_view content);

// Copies what is left to read from `from` into a new file at `to` (refused when the name is
// taken), flushed to disk. A failure removes the new file again. Throws Error with the
// system's text alone.
void copy_to_new_file(int from, const fs::path& to);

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
