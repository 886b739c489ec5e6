#include "lib/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "lib/paths.hpp"

namespace tessaline {
namespace {

fs::path comparable(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    if (ec) out = p.lexically_normal();
    if (!out.has_filename()) out = out.parent_path();  // a trailing slash
    return out;
}

}  // namespace

std::string application_id(const fs::path& data_dir, const std::optional<fs::path>& holder) {
    fs::path folder = comparable(data_dir);
    if (!holder || (!holder->empty() && comparable(*holder) == folder)) return app_identifier;
    // A bus name element may not begin with a digit.
    return std::string(app_identifier) + ".f" + sha256_hex(folder.string()).substr(0, 16);
}

DataFolderLock::Result DataFolderLock::take(const fs::path& data_dir) {
    std::error_code ec;
    create_directories_durably(data_dir, ec);
    if (ec) return {Outcome::unavailable, "cannot create " + data_dir.string() + ": " + os_error_text(ec.value())};
    fs::path file = data_dir / instance_lock_name;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A data folder that cannot be written to can still be locked through a lock file that is there.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        // A folder or a link there would let every start through while the folder stays writable.
        Outcome outcome = err == EISDIR || err == ELOOP ? Outcome::blocked : Outcome::unavailable;
        return {outcome, "cannot open " + file.string() + ": " + os_error_text(err)};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {Outcome::blocked, file.string() + " is not a regular file"};
    }
    // flock belongs to this open file description, which no child inherits (O_CLOEXEC): the
    // lock lasts exactly as long as this process. The descriptor is never closed.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return {Outcome::held, ""};
        return {Outcome::unavailable, "cannot lock " + file.string() + ": " + os_error_text(err)};
    }
    return {Outcome::taken, ""};
}

}  // namespace tessaline
