#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::testing {

// What the shell command writes on its standard output.
std::string run_output(const std::string& command);

// Starts the built program with the test's environment, each "NAME=value" of `set` taking the
// place of that variable and each bare "NAME" removing it, and its standard error appended to
// `log`. Answers the pid, or -1.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log);
// The same for another build of the program, given `args` after its name.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log,
                    const std::filesystem::path& binary, const std::vector<std::string>& args);

// Ends the program (SIGTERM, then SIGKILL after five seconds) and reaps it; `pid` becomes -1.
void stop_program(pid_t& pid);

// Waits up to `timeout` for the program to end by itself and reaps it (`pid` becomes -1).
// Answers its wait status, or nothing while it still runs.
std::optional<int> wait_for_exit(pid_t& pid, std::chrono::milliseconds timeout);

// The live filter compiler processes (the program or a test in its compiler mode) of this
// session, whoever started them.
std::vector<pid_t> filter_compilers();

// The X window of the program's window `main` ("Tessaline"), or "" while there is none.
std::string program_window();

// Each visible window titled "Tessaline", in the X server's order, with the value of its
// property `property`: its text, or for a list of atoms their names between spaces; nothing
// when the window has none.
std::vector<std::pair<std::string, std::optional<std::string>>> program_windows_with(const char* property);

// The X window of the message a start that failed shows (a dialog titled "Tessaline"), or ""
// while there is none.
std::string fatal_error_dialog();

// The texts of a program's dialog as it shows them to assistive technology (its labels, in
// order); empty while no program on this session's accessibility bus shows one. Only a program
// started without NO_AT_BRIDGE is on that bus.
std::vector<std::string> fatal_error_dialog_texts();

// Asks the window to close as a window manager does when the user clicks its close button
// (WM_DELETE_WINDOW). False when the display cannot be reached.
bool close_window(const std::string& window);

// Whether the program's window `window` is fullscreen now, as the window manager marks it in its
// _NET_WM_STATE.
bool is_fullscreen(const std::string& window);
// Takes the window out of fullscreen, no program asking, as a pager or a desktop's own key does:
// the EWMH request to the root window, which the window manager carries out. False when the
// display cannot be reached.
bool take_out_of_fullscreen(const std::string& window);

// A window's size and whether it is transient for `main`, as the X server has them.
struct WindowFacts {
    int width = 0, height = 0;
    bool transient_for_main = false;
};
WindowFacts window_facts(const std::string& window, const std::string& main);

}  // namespace tessaline::testing
