#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <cctype>

#include "lib/instance.hpp"
#include "lib/paths.hpp"
#include "unit/fakes/temp_dir.hpp"

namespace tessaline::testing {
namespace {

// What a D-Bus well-known name and GApplication take: dot-separated elements of letters,
// digits and underscores, none beginning with a digit, at least two.
bool is_bus_name(const std::string& id) {
    if (id.size() > 255) return false;
    int elements = 0;
    for (size_t start = 0; start <= id.size(); ++elements) {
        size_t end = std::min(id.find('.', start), id.size());
        std::string e = id.substr(start, end - start);
        if (e.empty() || std::isdigit(static_cast<unsigned char>(e[0]))) return false;
        for (char ch : e)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
        start = end + 1;
    }
    return elements >= 2;
}

// The desktop knows the program by one id whichever data folder the environment names; only a
// start beside a program on another data folder on the same bus takes an id of its own.
TEST(ApplicationId, TheDesktopsIdUnlessAnotherFoldersProgramHoldsIt) {
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path xdg = dir.path() / "xdg";
    fs::path usual = home / ".local" / "share" / app_identifier;
    fs::path elsewhere = dir.path() / "elsewhere" / app_identifier;
    for (auto& p : {usual, xdg / app_identifier, elsewhere, dir.path() / "x"}) fs::create_directories(p);
    fs::create_symlink(dir.path() / "xdg", dir.path() / "link");
    std::string usual_own = application_id(usual, elsewhere);
    std::string xdg_own = application_id(xdg / app_identifier, elsewhere);
    const std::string plain = app_identifier;
    using Holder = std::optional<fs::path>;
    struct Case {
        std::string name;
        const char* xdg_data_home;  // the environment that names the data folder
        Holder holder;              // the folder of the program holding the application id
        std::string id;
    } cases[] = {
        {"the default folder", nullptr, std::nullopt, plain},
        {"the default folder, XDG_DATA_HOME empty", "", std::nullopt, plain},
        {"the default folder, XDG_DATA_HOME not absolute", "xdg", std::nullopt, plain},
        {"the folder XDG_DATA_HOME names", xdg.c_str(), std::nullopt, plain},
        {"the default folder, held by a program on it", nullptr, usual, plain},
        {"XDG_DATA_HOME's folder, held by a program on it spelt another way", xdg.c_str(),
         dir.path() / "x" / ".." / "link" / app_identifier / "", plain},
        {"the default folder, held by a program on another folder", nullptr, elsewhere, usual_own},
        {"XDG_DATA_HOME's folder, held by a program on the default one", xdg.c_str(), usual, xdg_own},
        {"XDG_DATA_HOME's folder, held by a program that does not say", xdg.c_str(), fs::path(), xdg_own},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path data_dir = Paths::named_by(c.xdg_data_home, home.c_str()).local_data_dir();
        std::string id = application_id(data_dir, c.holder);
        EXPECT_EQ(id, c.id);
        EXPECT_TRUE(is_bus_name(id)) << id;
    }
    // Two other folders never share an id, nor take the desktop's; a folder's id holds however
    // the folder is spelt.
    EXPECT_NE(usual_own, xdg_own);
    for (auto& own : {usual_own, xdg_own}) EXPECT_TRUE(own.starts_with(plain + ".f")) << own;
    EXPECT_EQ(application_id(dir.path() / "link" / "." / app_identifier, usual), xdg_own);
}

TEST(DataFolderLock, OneHolderAtATimeUntilItsProcessEnds) {
    TempDir dir;
    fs::path data = dir.path() / "data" / app_identifier;
    // The first start makes the folder and takes the lock; the folder holds nothing else.
    auto first = DataFolderLock::take(data);
    EXPECT_EQ(first.outcome, DataFolderLock::Outcome::taken) << first.error;
    EXPECT_TRUE(fs::is_regular_file(data / instance_lock_name));
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    // Another take, even in this process, finds it held.
    EXPECT_EQ(DataFolderLock::take(data).outcome, DataFolderLock::Outcome::held);

    // Held by another process: refused while it lives, free once it is killed.
    fs::path next = dir.path() / "next";
    fs::create_directories(next);
    std::string file = (next / instance_lock_name).string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only what may be called after a fork: the holder as the program holds it.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(DataFolderLock::take(next).outcome, DataFolderLock::Outcome::held);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto after = DataFolderLock::take(next);
    EXPECT_EQ(after.outcome, DataFolderLock::Outcome::taken) << after.error;
}

TEST(DataFolderLock, WhatCannotBeLockedIsSaid) {
    TempDir dir;
    fs::create_directories(dir.path() / "fifo");
    ASSERT_EQ(mkfifo((dir.path() / "fifo" / instance_lock_name).c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder" / instance_lock_name);
    fs::create_directories(dir.path() / "link");
    fs::create_symlink(dir.path() / "elsewhere.lock", dir.path() / "link" / instance_lock_name);
    { std::ofstream(dir.path() / "file"); }
    struct Case {
        std::string name;
        fs::path data;
        std::string error;
        DataFolderLock::Outcome outcome;
    } cases[] = {
        {"a FIFO in the lock file's place", dir.path() / "fifo", "is not a regular file", DataFolderLock::Outcome::blocked},
        {"a folder in its place", dir.path() / "folder", "cannot open", DataFolderLock::Outcome::blocked},
        {"a symbolic link in its place", dir.path() / "link", "cannot open", DataFolderLock::Outcome::blocked},
        {"a data folder below a file", dir.path() / "file" / "data", "cannot create", DataFolderLock::Outcome::unavailable},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = DataFolderLock::take(c.data);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.lock"));
}

}  // namespace
}  // namespace tessaline::testing
