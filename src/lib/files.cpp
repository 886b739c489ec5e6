#include "lib/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "lib/error.hpp"
#include "lib/unicode.hpp"

namespace tessaline {

fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(std::string(extension));
    return out;
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

namespace {

// Opens `path` with `flags` and fsyncs it; answers 0 or the errno of the failure.
int sync_path(const fs::path& path, int flags) {
    int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Writes every byte; answers 0 or the errno of the failure.
int write_fully(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

void write_all(int fd, std::string_view content, const fs::path& path) {
    if (int err = write_fully(fd, content)) {
        ::close(fd);
        throw Error(fmt::format("failed to write {}: {}", path.string(), os_error_text(err)));
    }
}

int open_for_write(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Error(fmt::format("failed to write {}: {}", path.string(), os_error_text(errno)));
    return fd;
}

void sync_and_close(int fd, const fs::path& path) {
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        throw Error(fmt::format("failed to write {}: {}", path.string(), os_error_text(err)));
    }
    if (::close(fd) != 0) throw Error(fmt::format("failed to write {}: {}", path.string(), os_error_text(errno)));
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view content, const fs::path& temp) {
    // Saves of one file take turns, so a file at `temp` is a leftover (or planted): it goes, and
    // the temporary file is always a new one of our own.
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw Error(fmt::format("failed to write {}: {}", temp.string(), os_error_text(errno)));
    // A full disk or a failed flush leaves no part-written file behind.
    try {
        write_all(fd, content, temp);
        sync_and_close(fd, temp);
        if (::rename(temp.c_str(), path.c_str()) != 0)
            throw Error(fmt::format("failed to replace {}: {}", path.string(), os_error_text(errno)));
    } catch (const Error&) {
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable.
    sync_path(path.parent_path(), O_RDONLY | O_DIRECTORY);
}

void write_file(const fs::path& path, std::string_view content) {
    int fd = open_for_write(path);
    write_all(fd, content, path);
    sync_and_close(fd, path);
}

bool create_file_exclusive(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw Error(os_error_text(errno));
    }
    // The file is ours from here: one that could not be written whole (a full disk) goes again,
    // so a failure leaves nothing under the name, not even an empty file.
    int err = write_fully(fd, content);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // As in flush_folder: a file system that cannot flush a folder is no error.
    if (err == 0 && (err = sync_path(path.parent_path(), O_RDONLY | O_DIRECTORY)) == EINVAL) err = 0;
    if (err != 0) {
        ::unlink(path.c_str());
        throw Error(os_error_text(err));
    }
    return true;
}

void copy_to_new_file(int from, const fs::path& to) {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw Error(os_error_text(errno));
    std::string buffer(1'048'576, '\0');
    int err = 0;
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if ((err = write_fully(fd, std::string_view(buffer.data(), static_cast<size_t>(n))))) break;
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(to.c_str());
        throw Error(os_error_text(err));
    }
}

void flush_file(const fs::path& path) {
    if (int err = sync_path(path, O_RDONLY)) throw Error(os_error_text(err));
}

void flush_folder(const fs::path& dir) {
    int err = sync_path(dir, O_RDONLY | O_DIRECTORY);
    if (err != 0 && err != EINVAL) throw Error(os_error_text(err));
}

void create_directories_durably(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    // The missing folders, innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec) || ec) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    if (ec) return;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            return;
        }
        fs::path parent = it->parent_path();
        if (int err = sync_path(parent, O_RDONLY | O_DIRECTORY); err != 0 && err != EINVAL) {
            ec.assign(err, std::generic_category());
            return;
        }
    }
    if (!fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

namespace {

fs::path set_aside_name(const fs::path& first, unsigned n) {
    if (n == 0) return first;
    fs::path out = first;
    out += "." + std::to_string(n);
    return out;
}

// Renames without replacing; answers 0 or the errno. Where the file system cannot rename that
// way, a hard link and an unlink do the same.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

fs::path set_aside(const fs::path& from, const fs::path& first) {
    for (unsigned n = 0;; ++n) {
        fs::path to = set_aside_name(first, n);
        int err = rename_no_replace(from, to);
        if (err == EEXIST) continue;
        if (err != 0) throw Error(fmt::format("failed to move {} to {}: {}", from.string(), to.string(), os_error_text(err)));
        sync_path(first.parent_path(), O_RDONLY | O_DIRECTORY);
        return to;
    }
}

std::vector<fs::path> set_aside_copies(const fs::path& first) {
    std::vector<fs::path> out;
    std::string base = first.filename().string();
    std::error_code ec;
    fs::directory_iterator it(first.parent_path().empty() ? fs::path(".") : first.parent_path(), ec);
    if (ec) return out;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(base)) continue;
        std::string_view rest = std::string_view(name).substr(base.size());
        bool numbered = false;
        if (rest.size() > 1 && rest.front() == '.') {
            unsigned n = 0;
            auto digits = rest.substr(1);
            auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            numbered = err == std::errc() && end == digits.data() + digits.size() && n > 0 && digits.front() != '0';
        }
        if (rest.empty() || numbered) out.push_back(entry.path());
    }
    return out;
}

namespace {

const char* file_type_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFLNK: return "a symbolic link";
    }
    return "not a plain file";
}

}  // namespace

int open_regular_file(const fs::path& path, bool follow_links, uint64_t& size) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP && !follow_links)
            throw FileError(fmt::format("{} is a symbolic link, not a regular file", path.string()), 0);
        throw FileError(fmt::format("failed to read {}: {}", path.string(), os_error_text(err)), err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw FileError(fmt::format("failed to read {}: {}", path.string(), os_error_text(err)), err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(fmt::format("{} is {}, not a regular file", path.string(), file_type_name(st.st_mode)), 0);
    }
    // Reads of a regular file never block; the flag is dropped so it cannot surprise a reader.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

namespace {

FileError too_large(const fs::path& path, uint64_t limit) {
    return FileError(fmt::format("{} is too large: more than {} bytes", path.string(), limit), 0);
}

}  // namespace

std::optional<std::string> read_file_if_exists(const fs::path& path, uint64_t limit) {
    uint64_t size = 0;
    int fd;
    try {
        fd = open_regular_file(path, true, size);
    } catch (const FileError& e) {
        if (e.code() == ENOENT) return std::nullopt;
        throw;
    }
    if (size > limit) {
        ::close(fd);
        throw too_large(path, limit);
    }
    std::string out;
    out.reserve(static_cast<size_t>(size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw FileError(fmt::format("failed to read {}: {}", path.string(), os_error_text(err)), err);
        }
        if (n == 0) break;
        // The file may grow after it was measured: the limit holds for what is read.
        if (static_cast<uint64_t>(n) > limit - out.size()) {
            ::close(fd);
            throw too_large(path, limit);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string read_file(const fs::path& path, uint64_t limit) {
    auto content = read_file_if_exists(path, limit);
    if (!content) throw FileError(fmt::format("failed to read {}: {}", path.string(), os_error_text(ENOENT)), ENOENT);
    return *content;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Runs of ASCII, most of any text and all of base64, eight bytes at a time.
        if (uint64_t word; i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
        Utf8Sequence s = read_utf8(text, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        // One replacement per maximal subpart of a sequence, as the Unicode standard recommends:
        // a cut-off "\xE2\x82" becomes one U+FFFD, a stray continuation byte one of its own.
        Utf8Sequence s = read_utf8(bytes, i);
        if (s.valid) out.append(bytes.substr(i, s.length));
        else out += "\xEF\xBF\xBD";
        i += s.length;
    }
    return out;
}

}  // namespace tessaline
