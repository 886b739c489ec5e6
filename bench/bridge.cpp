// Command bridge round trip through the real engine, and start-up time beside a bare WebKitGTK
// window loading the same page.
//   bench_bridge            both reports
//   bench_bridge --bare F   (internal) a bare window loading file F; prints "loaded" when done
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "app/app.hpp"
#include "bench/main_loop.hpp"
#include "app/run.hpp"
#include "platform/gtk/gtk_desktop.hpp"

using namespace tessaline;
using Clock = std::chrono::steady_clock;
using tessaline::bench::pump_until;

namespace {

std::string eval_shell(WebKitWebView* view, const std::string& script) {
    std::optional<std::string> out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<std::optional<std::string>*>(data);
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            char* json = v ? jsc_value_to_json(v, 0) : nullptr;
            *o = json ? json : "null";
            g_free(json);
            if (v) g_object_unref(v);
        },
        &out);
    pump_until([&] { return out.has_value(); }, std::chrono::seconds(120));
    return out.value_or("null");
}

void bench_round_trip() {
    char templ[] = "/tmp/tessaline-bench.XXXXXX";
    std::string dir = mkdtemp(templ);
    platform::gtk::GtkDesktop desktop({dir + "/default-profile"});
    App app(Config::built_in(), Paths::at(dir), desktop.services());
    register_all_commands(app.commands());
    app.commands().add("ping", {}, [](App&, const CommandArgs&) -> CommandResult { return Json{{"pong", true}}; });
    desktop.set_command_handler(
        [&](CommandRequest r, Resolver res) { return dispatch_command(app, std::move(r), std::move(res)); });
    desktop.create_main_window(shell_settings(app));
    pump_until([&] { return !webkit_web_view_is_loading(desktop.shell_view()); }, std::chrono::seconds(30));
    pump_until([&] { return eval_shell(desktop.shell_view(), "!!window.tessaline") == "true"; },
               std::chrono::seconds(30));
    eval_shell(desktop.shell_view(),
               "window.__times = null; (async () => { const t = []; for (let i = 0; i < 1100; i++) {"
               " const s = performance.now(); await tessaline.invoke('ping'); t.push(performance.now() - s); }"
               " window.__times = t.slice(100); window.__total = t.slice(100).reduce((a, b) => a + b, 0); })(); 0");
    pump_until([&] { return eval_shell(desktop.shell_view(), "window.__times !== null") == "true"; },
               std::chrono::seconds(120));
    auto times = Json::parse(eval_shell(desktop.shell_view(), "window.__times")).get<std::vector<double>>();
    std::sort(times.begin(), times.end());
    double total = std::stod(eval_shell(desktop.shell_view(), "window.__total"));
    std::printf("bridge round trip: mean %.3f ms\n", total / static_cast<double>(times.size()));
    std::printf("bridge round trip over %zu small commands: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                times.size(), times[times.size() / 2], times[times.size() * 99 / 100], times.back());
    gtk_widget_destroy(desktop.window());
    std::filesystem::remove_all(dir);
}

// Starts `argv` with stderr or stdout on a pipe and waits for a line containing `marker`.
double time_until_line(std::vector<std::string> argv, const char* marker, bool from_stderr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], from_stderr ? STDERR_FILENO : STDOUT_FILENO);
        close(fds[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char line[4096];
    double ms = -1;
    while (fgets(line, sizeof line, in)) {
        if (std::strstr(line, marker)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    fclose(in);
    waitpid(pid, nullptr, 0);
    return ms;
}

int bare_window(const char* file) {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED) {
                             std::printf("loaded\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    std::string uri = std::string("file://") + file;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}

void bench_start_up(const char* self) {
    char templ[] = "/tmp/tessaline-bench-home.XXXXXX";
    std::string home = mkdtemp(templ);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("TESSALINE_LOG", "tessaline_lib=debug", 1);
    std::string page = std::string(TESSALINE_SOURCE_DIR) + "/frontend/index.html";
    std::vector<double> app, bare;
    for (int i = 0; i < 5; ++i) {
        app.push_back(time_until_line({TESSALINE_APP_BINARY}, "shell: page loaded", true));
        bare.push_back(time_until_line({self, "--bare", page}, "loaded", false));
    }
    std::sort(app.begin(), app.end());
    std::sort(bare.begin(), bare.end());
    double a = app[app.size() / 2], b = bare[bare.size() / 2];
    std::printf("start-up to the shell page's first load (median of 5): Tessaline %.0f ms, bare WebKitGTK window "
                "%.0f ms, ratio %.2f\n",
                a, b, a / b);
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare") return bare_window(argv[2]);
    bench_round_trip();
    bench_start_up(argv[0]);
    return 0;
}
