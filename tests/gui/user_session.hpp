#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// The test's own desktop session (tests/support/with-display): its home and XDG folders, a
// stand-in default browser set up there, and the files a user would find there.

namespace tessaline::testing {

namespace fs = std::filesystem;

// The variable's value as a path; empty when it is unset.
fs::path env_path(const char* name);
// True under with-display, whose home is the test's own: only there may a test set the
// desktop's default browser.
bool in_own_session();

// The desktop's default browser for http and https, as the XDG MIME database names it: a
// launcher whose program appends each address it gets to a file. The launcher goes to the
// applications folder of `data_home`, where a program whose XDG_DATA_HOME that is finds it; the
// choice of the default goes to the session's XDG_CONFIG_HOME.
class StandInBrowser {
public:
    explicit StandInBrowser(const fs::path& data_home = env_path("XDG_DATA_HOME"));
    // The addresses it was given, in the order its program wrote them.
    std::vector<std::string> launches() const;

private:
    fs::path m_launches;
};

// A window manager on the session's display, as a desktop has one: it gives the focus to each new
// window. Openbox, which keeps every window at the screen's origin without a frame, where the tests
// look for the program's window. It ends with the object.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether it took over the display; when not, `log` says why.
    bool managing() const { return m_managing; }
    std::string log() const;

private:
    fs::path m_dir;
    pid_t m_pid = -1;
    bool m_managing = false;
};

// The desktops a program's test runs under: a bare display, or one with the window manager above.
enum class Desktop { bare, window_manager };
void PrintTo(Desktop desktop, std::ostream* out);
// The name of a test's run under it.
std::string desktop_test_name(Desktop desktop);
// Starts the window manager of `desktop` into `manager` (none on a bare display); a window
// manager that cannot take over the display fails the test.
void start_desktop(Desktop desktop, std::unique_ptr<WindowManager>& manager);

// Every file (not folder) under the home folder, the XDG folders, wherever the desktop keeps its
// downloads, and the folders `more`.
std::set<std::string> files_of_the_user(const std::vector<fs::path>& more = {});
// The files there now that `before` did not hold.
std::vector<std::string> new_files(const std::set<std::string>& before, const std::vector<fs::path>& more = {});

}  // namespace tessaline::testing
