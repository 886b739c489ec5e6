#pragma once
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace tessaline::testing {

// While it lives, no file of this process can grow past `bytes`: a write beyond that fails with
// EFBIG (SIGXFSZ is ignored meanwhile), as a write to a full disk fails with ENOSPC. The limit
// is the process's, so the test must not write other files meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &m_before), 0);
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_before;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &m_before), 0);
        signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    sighandler_t m_handler = SIG_DFL;
};

}  // namespace tessaline::testing
