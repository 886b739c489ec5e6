/*
 * Runs the program as a child process for the GUI tests and watches it from outside. The spawn
 * functions start it with a changed environment and send its standard error to a log;
 * wait_for_exit and stop_program reap it, and filter_compilers scans /proc for its filter compiler
 * children. Its windows are found on the X display through xdotool and Xlib, and actions on them
 * are X client messages sent to the window or, through the root window, to its window manager. The
 * fatal error dialog's texts are read with plain D-Bus calls on the accessibility bus, walking
 * from the registry's root down to the dialog's labels. Each X helper opens and closes its own
 * display connection; only the accessibility bus connection is kept between calls.
 */
#include "gui/program_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/gtk/gtk_content_filters.hpp"

extern char** environ;

namespace tessaline::testing {

// Runs the command through the shell and returns its whole standard output, read in 256-byte
// pieces so that longer lines still arrive whole; if popen fails the result is "".
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The installed program with no arguments.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log) {
    return spawn_program(set, log, TESSALINE_APP_BINARY, {});
}

// The child inherits this process's environment, changed by `set`. For example {"DISPLAY="} drops
// the inherited DISPLAY and adds an empty one.
pid_t spawn_program(const std::vector<std::string>& set, const std::filesystem::path& log,
                    const std::filesystem::path& binary, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool replaced = false;
        // The name is what comes before '='. An entry with no '=', such as "NO_AT_BRIDGE", takes
        // the whole entry as the name, so the inherited variable is only removed, because the loop
        // below adds back only entries that contain '='.
        for (auto& s : set) replaced = replaced || v.starts_with(s.substr(0, s.find('=')) + "=");
        if (!replaced) env.push_back(v);
    }
    for (auto& s : set)
        if (s.find('=') != std::string::npos) env.push_back(s);
    // envp and argv point into the strings of env and words, so neither vector may change until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 opens on the log in append mode, so each start adds to the same log; standard
    // output stays inherited.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    // The binary is run by its path with no PATH search. A failed spawn gives -1, which callers
    // check as pid > 0.
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// SIGTERM first, then up to 50 polls 100 ms apart (5 s) before SIGKILL and a blocking wait.
// Setting pid to -1 makes a second call, such as Start's destructor after wait_for_exit, do
// nothing.
void stop_program(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// Polls every 5 ms until the child is reaped or the deadline passes, and returns the raw wait
// status for WIFEXITED and the like. On a timeout pid is left as it was, so stop_program can still
// end the child later.
std::optional<int> wait_for_exit(pid_t& pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    return status;
}

// Finds every live process whose first argument equals platform::gtk::filter_compiler_mode.
std::vector<pid_t> filter_compilers() {
    std::vector<pid_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
        std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // The word after the program's name, with the zero byte that ends it.
        size_t first = words.find('\0');
        // The length counts the mode's terminating zero, so an argument that only begins with the
        // mode fails the comparison at that zero.
        size_t mode = std::strlen(platform::gtk::filter_compiler_mode) + 1;
        if (first == std::string::npos || words.compare(first + 1, mode, platform::gtk::filter_compiler_mode, mode) != 0)
            continue;
        // A zombie has ended; its parent has yet to reap it.
        std::ifstream stat(it->path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state letter follows the command name in parentheses. rfind finds the last ')',
        // which still works when the name itself contains one; the letter sits two characters
        // after it.
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// The first visible window titled exactly "Tessaline", without xdotool's trailing newline, or ""
// when there is none.
std::string program_window() {
    std::string out;
    if (FILE* p = popen("xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null | head -n1", "r")) {
        char buf[64];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// For each visible window titled "Tessaline", the property as text: an atom list becomes its atom
// names joined by spaces, and other types are taken as `count` bytes, which fits 8-bit string
// properties. A window without the property gets nullopt.
std::vector<std::pair<std::string, std::optional<std::string>>> program_windows_with(const char* property) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    Atom wanted = XInternAtom(display, property, False);
    std::istringstream windows(run_output("xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null"));
    for (unsigned long w = 0; windows >> w;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* value = nullptr;
        std::optional<std::string> text;
        // The length is in 32-bit units, so at most 1024 of them are read.
        if (XGetWindowProperty(display, w, wanted, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &value) == Success &&
            value) {
            if (type == XA_ATOM) {
                text.emplace();
                for (unsigned long i = 0; i < count; ++i) {
                    char* name = XGetAtomName(display, reinterpret_cast<Atom*>(value)[i]);
                    *text += (i ? " " : "") + std::string(name ? name : "");
                    if (name) XFree(name);
                }
            } else {
                text = std::string(reinterpret_cast<char*>(value), count);
            }
            XFree(value);
        }
        out.emplace_back(std::to_string(w), std::move(text));
    }
    XCloseDisplay(display);
    return out;
}

// The dialog shares the main window's title, so it is told apart by its _NET_WM_WINDOW_TYPE.
std::string fatal_error_dialog() {
    for (auto& [window, types] : program_windows_with("_NET_WM_WINDOW_TYPE"))
        if (types && types->find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) return window;
    return "";
}

namespace {

// One object on the accessibility bus: the bus name of its program and its path.
struct Accessible {
    std::string name;
    std::string path;
};

// The accessibility bus of this session, as its launcher on the session bus names it. It is
// asked directly, one call at a time: libatspi answers the events that arrive meanwhile with
// calls of its own and can deadlock in a program that runs no loop of its own.
GDBusConnection* accessibility_bus() {
    // Kept for the life of the test process. A failed attempt stores nothing, so the next call
    // tries again.
    static GDBusConnection* bus = nullptr;
    if (bus) return bus;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(session);
    if (!reply) return nullptr;
    const gchar* address = nullptr;
    // "&s" borrows the address from the reply, so the reply is released only after the connection
    // is made.
    g_variant_get(reply, "(&s)", &address);
    // As a message bus connection it registers with the bus itself, which it needs before it can
    // call other programs' objects.
    bus = g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    g_variant_unref(reply);
    return bus;
}

// One synchronous call with a 5 s timeout. An error or a reply of the wrong type gives null, which
// every caller turns into an empty result.
GVariant* call(GDBusConnection* bus, const Accessible& object, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, object.name.c_str(), object.path.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// GetChildren answers with (bus name, object path) pairs. g_variant_iter_loop frees each round's
// strings, so they are copied into the Accessible at once.
std::vector<Accessible> children(GDBusConnection* bus, const Accessible& object) {
    std::vector<Accessible> out;
    GVariant* reply = call(bus, object, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

std::string role_name(GDBusConnection* bus, const Accessible& object) {
    GVariant* reply = call(bus, object, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)");
    if (!reply) return "";
    const gchar* role = nullptr;
    g_variant_get(reply, "(&s)", &role);
    std::string out = role;
    g_variant_unref(reply);
    return out;
}

// The name is read as a D-Bus property; a value that is not a string gives "".
std::string accessible_name(GDBusConnection* bus, const Accessible& object) {
    GVariant* reply = call(bus, object, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (!reply) return "";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

// Depth first, so the labels come in tree order; the limit of 16 levels bounds the recursion on a
// very deep or cyclic tree.
void collect_labels(GDBusConnection* bus, const Accessible& object, std::vector<std::string>& out, int depth = 0) {
    if (depth > 16) return;
    if (role_name(bus, object) == "label") out.push_back(accessible_name(bus, object));
    for (const Accessible& child : children(bus, object)) collect_labels(bus, child, out, depth + 1);
}

}  // namespace

// Walks the applications under the registry's root, then each one's top-level windows, and
// searches only those whose role is alert or dialog. It stops at the first window that yields any
// label, so the texts come from one dialog.
std::vector<std::string> fatal_error_dialog_texts() {
    std::vector<std::string> texts;
    GDBusConnection* bus = accessibility_bus();
    if (!bus) return texts;
    const Accessible desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const Accessible& app : children(bus, desktop)) {
        for (const Accessible& window : children(bus, app)) {
            // GTK names a message dialog by its kind ("Error"); its title is the window's.
            std::string role = role_name(bus, window);
            if (role == "alert" || role == "dialog") collect_labels(bus, window, texts);
            if (!texts.empty()) return texts;
        }
    }
    return texts;
}

namespace {

// Returned as long because client message data holds longs.
long atom(Display* display, const char* name) { return static_cast<long>(XInternAtom(display, name, False)); }

// Sends a client message of `type` about `window`, its data made with the display's atoms, to the
// window itself or to its window manager. False when the display cannot be reached.
bool send_message(const std::string& window, const char* type, bool to_window_manager,
                  const std::function<std::array<long, 5>(Display*)>& data) {
    // With format 32 the data is five longs, all filled from `data`.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = static_cast<Atom>(atom(display, type));
    event.xclient.format = 32;
    std::array<long, 5> values = data(display);
    std::copy(values.begin(), values.end(), event.xclient.data.l);
    // The window manager hears of requests to the root window for its windows.
    Window to = to_window_manager ? DefaultRootWindow(display) : event.xclient.window;
    long mask = to_window_manager ? SubstructureRedirectMask | SubstructureNotifyMask : NoEventMask;
    XSendEvent(display, to, False, mask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

}  // namespace

bool close_window(const std::string& window) {
    return send_message(window, "WM_PROTOCOLS", false, [](Display* display) {
        // data[0] names the protocol and data[1] is the timestamp. GTK handles WM_DELETE_WINDOW as
        // the user closing the window.
        return std::array<long, 5>{atom(display, "WM_DELETE_WINDOW"), CurrentTime};
    });
}

// False when the window is not among the visible "Tessaline" windows or has no state.
bool is_fullscreen(const std::string& window) {
    for (auto& [id, states] : program_windows_with("_NET_WM_STATE"))
        if (id == window) return states && states->find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    return false;
}

bool take_out_of_fullscreen(const std::string& window) {
    // EWMH: the action (0, remove), the two states (the second none), and who asks (2, a pager:
    // the user).
    return send_message(window, "_NET_WM_STATE", true, [](Display* display) {
        return std::array<long, 5>{0, atom(display, "_NET_WM_STATE_FULLSCREEN"), 0, 2};
    });
}

// The size is left as it is in WindowFacts when the display or the window's attributes cannot be
// read. transient_for_main holds only when the window has a WM_TRANSIENT_FOR hint and it names
// `main`.
WindowFacts window_facts(const std::string& window, const std::string& main) {
    WindowFacts out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    auto id = static_cast<Window>(std::stoul(window));
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, id, &attributes)) {
        out.width = attributes.width;
        out.height = attributes.height;
    }
    Window parent = 0;
    out.transient_for_main = XGetTransientForHint(display, id, &parent) && parent == std::stoul(main);
    XCloseDisplay(display);
    return out;
}

}  // namespace tessaline::testing
