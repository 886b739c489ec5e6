/*
 * Replaces the program file on disk with new bytes and restarts the process from it, reading the
 * running executable and its arguments from /proc/self. replace_executable writes into a TempFile
 * beside the target and renames it over the target. TempFile removes its file on every exit unless
 * keep() is called after the rename. relaunch_as rebuilds argv from /proc/self/cmdline and execs
 * the given file.
 */
#include "update/executable_install.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

#include "lib/error.hpp"
#include "lib/files.hpp"

namespace tessaline {
namespace {

[[noreturn]] void fail(const std::string& what, int err) { throw Error(fmt::format("{}: {}", what, os_error_text(err))); }

// Owns the descriptor and path of a uniquely named hidden file next to the target, e.g.
// ".tessaline.update-Ab12Cd" for "tessaline". It is created in the same folder so the later rename
// stays within one file system.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0)
            fail(fmt::format("The folder {} cannot be written, so the new version cannot be put in place there",
                             target.parent_path().string()),
                 errno);
        m_path = name;
    }
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    const fs::path& path() const { return m_path; }
    // m_fd is cleared before closing, so the destructor never closes the descriptor a second time,
    // even after a failed close.
    void close() {
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) fail("cannot finish writing the new version", errno);
    }
    // Called after the rename, when the path names the installed program; without it, the
    // destructor would unlink the new version.
    void keep() { m_path.clear(); }

private:
    int m_fd = -1;
    fs::path m_path;
};

// Splits the NUL-separated command line, and the trailing NUL adds no empty argument: e.g. a\0b\0
// gives "a" (start 0, end 1), then "b" (start 2, end 3), and the loop stops at start 4.
std::vector<std::string> own_arguments() {
    std::string all = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

fs::path running_executable() { return fs::read_symlink("/proc/self/exe"); }

void replace_executable(const fs::path& target, std::string_view bytes) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) fail(fmt::format("cannot find the program at {}", target.string()), errno);
    TempFile temp(target);
    // The write loops because a write may take fewer bytes than asked. An interrupted call is
    // retried, and a write of zero bytes counts as an I/O error.
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t n = ::write(temp.fd(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write the new version", n < 0 ? errno : EIO);
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // Only the permission bits are copied, including setuid, setgid and sticky.
    if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) fail("cannot give the new version the program's mode", errno);
    // The data is flushed before the rename, so the target name never points at a file whose
    // contents have not reached the disk.
    if (::fsync(temp.fd()) != 0) fail("cannot flush the new version to disk", errno);
    temp.close();
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        fail(fmt::format("cannot put the new version in the place of {}", target.string()), errno);
    temp.keep();
    // The rename itself reaches the disk only with the folder.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened, so a failure to open or flush the folder is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void relaunch_as(const fs::path& executable) {
    std::vector<std::string> args = own_arguments();
    // An empty command line falls back to the executable's path as argv[0].
    if (args.empty()) args.push_back(executable.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv would discard buffered stdio output, so it is written out first.
    std::fflush(nullptr);
    // The new image starts clean: descriptors this one opened (the display, the web processes'
    // sockets) do not leak into it.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(executable.c_str(), argv.data());
    throw Error(os_error_text(errno));
}

}  // namespace tessaline
