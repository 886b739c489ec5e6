#include "gui/user_session.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "gui/program_process.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

bool in_own_session() {
    // with-display gives each test a home under its own session folder.
    return env_path("HOME").string().find("/tessaline-session.") != std::string::npos;
}

StandInBrowser::StandInBrowser(const fs::path& data_home) {
    fs::path config = env_path("XDG_CONFIG_HOME");
    m_launches = data_home / "stand-in-browser" / "launches";
    fs::path program = data_home / "stand-in-browser" / "browser";
    fs::create_directories(program.parent_path());
    fs::create_directories(data_home / "applications");
    fs::create_directories(config);
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_launches.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    write_file(data_home / "applications" / "tessaline-stand-in-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + program.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=tessaline-stand-in-browser.desktop\n"
               "x-scheme-handler/https=tessaline-stand-in-browser.desktop\n");
    std::error_code ec;
    fs::remove(m_launches, ec);
}

std::vector<std::string> StandInBrowser::launches() const {
    std::vector<std::string> out;
    std::ifstream in(m_launches);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

WindowManager::WindowManager() {
    using namespace std::chrono_literals;
    char folder[] = "/tmp/tessaline-window-manager.XXXXXX";
    m_dir = mkdtemp(folder);
    // Its own theme folder: the frame's border is the theme's, and none is wanted.
    fs::create_directories(m_dir / "themes" / "tessaline" / "openbox-3");
    write_file(m_dir / "themes" / "tessaline" / "openbox-3" / "themerc", "border.width: 0\n");
    write_file(m_dir / "rc.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <theme><name>tessaline</name></theme>
  <desktops><number>1</number></desktops>
  <applications>
    <application class="*">
      <decor>no</decor>
      <position force="yes"><x>0</x><y>0</y></position>
    </application>
  </applications>
</openbox_config>
)");
    m_pid = spawn_program({"XDG_DATA_HOME=" + m_dir.string()}, m_dir / "openbox.log", "/usr/bin/openbox",
                          {"--config-file", (m_dir / "rc.xml").string(), "--sm-disable"});
    // Only a window manager says how many desktops there are.
    m_managing =
        m_pid > 0 && wait_until([] { return !run_output("xdotool get_num_desktops 2>/dev/null").empty(); }, 20s);
}

WindowManager::~WindowManager() {
    stop_program(m_pid);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string WindowManager::log() const {
    if (m_pid <= 0 && !fs::exists("/usr/bin/openbox")) return "openbox is not installed (./dev test installs it)";
    return read_file_if_exists(m_dir / "openbox.log").value_or("");
}

void PrintTo(Desktop desktop, std::ostream* out) { *out << (desktop == Desktop::bare ? "a bare display" : "openbox"); }

std::string desktop_test_name(Desktop desktop) {
    return desktop == Desktop::bare ? "WithoutAWindowManager" : "WithAWindowManager";
}

void start_desktop(Desktop desktop, std::unique_ptr<WindowManager>& manager) {
    if (desktop != Desktop::window_manager) return;
    manager = std::make_unique<WindowManager>();
    ASSERT_TRUE(manager->managing()) << manager->log();
}

std::set<std::string> files_of_the_user(const std::vector<fs::path>& more) {
    std::vector<fs::path> roots = more;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        if (fs::path value = env_path(name); !value.empty()) roots.push_back(value);
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) roots.emplace_back(downloads);
    // GStreamer's cache of its plugins, not a page's file: the engine's processes write it the
    // first time one of them starts GStreamer, which a response of a type other than a page's
    // (asked whether the engine can show it) can be.
    fs::path plugin_cache = env_path("XDG_CACHE_HOME") / "gstreamer-1.0";
    std::set<std::string> out;
    // Folder by folder: a file that goes while it is read (a socket, a temporary file) ends only
    // its own entry, never the rest of the walk.
    while (!roots.empty()) {
        fs::path folder = roots.back();
        roots.pop_back();
        if (folder == plugin_cache) continue;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_error;
            if (it->is_directory(type_error) && !it->is_symlink(type_error)) roots.push_back(it->path());
            else out.insert(it->path().string());
        }
    }
    return out;
}

std::vector<std::string> new_files(const std::set<std::string>& before, const std::vector<fs::path>& more) {
    std::vector<std::string> out;
    for (auto& file : files_of_the_user(more))
        if (!before.count(file)) out.push_back(file);
    return out;
}

}  // namespace tessaline::testing
