// Command bridge round trip through the real engine beside a bare custom-scheme round trip, and
// start-up time beside a bare WebKitGTK window loading the same page.
//   bench_bridge                  both reports
//   bench_bridge --bare-file F    (internal) a bare window loading file F from disk
//   bench_bridge --bare-scheme D  (internal) a bare window loading the page in folder D through a
//                                 custom scheme whose commands answer at once
// The bare windows print their start-up milestones on stdout.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/run.hpp"
#include "commands/commands.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "bench/child_process.hpp"
#include "bench/page_script.hpp"

using namespace tessaline;
using tessaline::bench::call_in_page;
using tessaline::bench::PipedChild;
using tessaline::bench::spawn_piped;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int measured_round_trips = 1000;
constexpr int warm_up_round_trips = 100;
// The engine now and then takes half a second more to start its web process, in bare windows as
// in ours: enough starts that such a start does not make the median.
constexpr int start_up_runs = 11;

void wait_for_page(WebKitWebView* view) {
    while (call_in_page(view, "return location.protocol === 'bare:' && document.readyState === 'complete';") != "true")
        g_usleep(10000);
}

// WebKit floors performance.now() to whole milliseconds in pages that are not cross-origin
// isolated, and a custom-scheme page cannot be. So the page times the whole run with it (the mean
// is good to 1 ms over the run's count), and each single round trip is taken from where the
// requests arrive: the page sends the next one as soon as the last answer is read, so the time
// between two arrivals is one whole round trip as the page sees it.
struct RoundTrips {
    std::vector<Clock::time_point> arrivals;
    double page_total_ms = 0;
};

void time_round_trips(WebKitWebView* view, const std::string& send, RoundTrips& out) {
    std::string body = "for (let i = 0; i < " + std::to_string(warm_up_round_trips) + "; i++) await (" + send +
                       "); const s = performance.now(); for (let i = 0; i <= " + std::to_string(measured_round_trips) +
                       "; i++) await (" + send + "); return performance.now() - s;";
    out.arrivals.reserve(warm_up_round_trips + measured_round_trips + 1);
    out.page_total_ms = std::stod(call_in_page(view, body));
}

struct Spread {
    double mean, median, p99, max;
};

Spread spread_of(const RoundTrips& r) {
    std::vector<double> each;
    for (size_t i = r.arrivals.size() - measured_round_trips; i < r.arrivals.size(); ++i)
        each.push_back(std::chrono::duration<double, std::milli>(r.arrivals[i] - r.arrivals[i - 1]).count());
    std::sort(each.begin(), each.end());
    return {r.page_total_ms / (measured_round_trips + 1), each[each.size() / 2], each[each.size() * 99 / 100],
            each.back()};
}

void print_spread(const char* what, const Spread& s) {
    std::printf("  %-34s mean %.2f ms (page), median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, s.mean, s.median,
                s.p99, s.max);
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* type_of(const std::string& path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/json";
}

// What both bare pages get: an answer made on the main thread at once, with the headers the
// shell's own scheme sends.
void answer_now(WebKitURISchemeRequest* request, const char* type, const std::string& text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cross-Origin-Opener-Policy", "same-origin");
    soup_message_headers_append(headers, "Cross-Origin-Embedder-Policy", "require-corp");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Answers a script message at once with a JSON text, the way the shell's bridge replies. With no
// round trips to note, it is the start-up window's: its first command is a milestone.
gboolean reply_now(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    if (data) {
        static_cast<RoundTrips*>(data)->arrivals.push_back(Clock::now());
    } else if (static bool first = true; std::exchange(first, false)) {
        std::printf("bare: first command\n");
        std::fflush(stdout);
    }
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), data ? "{\"pong\":true}" : "null");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

WebKitUserContentManager* bare_message_handler(RoundTrips* trips) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::tessaline", G_CALLBACK(reply_now), trips);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tessaline", nullptr);
    return manager;
}

// The two ways a bare page can reach its program, each sent and read the way the shell page
// sends and reads: a fetch of a custom scheme (as raw bodies go) and a script message with a
// reply (as commands go).
enum class BareWay { scheme, message };

Spread bare_round_trip(BareWay way) {
    RoundTrips trips;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(
        context, "bare",
        [](WebKitURISchemeRequest* request, gpointer data) {
            std::string path = webkit_uri_scheme_request_get_path(request);
            if (path.starts_with("/ipc/")) {
                static_cast<RoundTrips*>(data)->arrivals.push_back(Clock::now());
                return answer_now(request, "application/json", "{\"pong\":true}");
            }
            answer_now(request, "text/html; charset=utf-8",
                       "<!doctype html><title>bare</title>");
        },
        &trips, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    WebKitUserContentManager* manager = bare_message_handler(&trips);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
    wait_for_page(WEBKIT_WEB_VIEW(view));
    if (way == BareWay::scheme) {
        time_round_trips(WEBKIT_WEB_VIEW(view),
                         "fetch('bare://localhost/ipc/ping', {method: 'POST', headers: {'content-type': "
                         "'application/json'}, body: JSON.stringify({})}).then((r) => r.json())",
                         trips);
    } else {
        time_round_trips(WEBKIT_WEB_VIEW(view),
                         "window.webkit.messageHandlers.tessaline.postMessage({command: 'ping', args: "
                         "JSON.stringify({})}).then((t) => JSON.parse(t))",
                         trips);
    }
    gtk_widget_destroy(window);
    g_object_unref(context);
    return spread_of(trips);
}

void bench_round_trip() {
    char templ[] = "/tmp/tessaline-bench.XXXXXX";
    std::string dir = mkdtemp(templ);
    platform::gtk::GtkDesktop desktop({dir + "/default-profile"});
    App app(Config::built_in(), Paths::at(dir), desktop.services());
    register_all_commands(app.commands());
    app.commands().add("ping", {}, [](AppServices&, const CommandArgs&) -> CommandResult { return Json{{"pong", true}}; });
    RoundTrips trips;
    desktop.set_command_handler([&](CommandRequest r, Resolver res) {
        if (r.name == "ping") trips.arrivals.push_back(Clock::now());
        return dispatch_command(app, std::move(r), std::move(res));
    });
    desktop.create_main_window(shell_settings(app));
    while (call_in_page(desktop.shell_view(), "return document.readyState === 'complete' && !!window.tessaline;") !=
           "true")
        g_usleep(10000);
    time_round_trips(desktop.shell_view(), "tessaline.invoke('ping')", trips);
    Spread ours = spread_of(trips);
    gtk_widget_destroy(desktop.window());
    Spread bare = bare_round_trip(BareWay::message);
    Spread scheme = bare_round_trip(BareWay::scheme);
    std::printf("bridge round trip over %d small commands (each from one request's arrival to the next's):\n",
                measured_round_trips);
    print_spread("Tessaline, ping through the core:", ours);
    print_spread("bare script-message round trip:", bare);
    print_spread("bare custom-scheme round trip:", scheme);
    std::printf("  ratio to the bare message: of the means %.2f, of the medians %.2f\n", ours.mean / bare.mean,
                ours.median / bare.median);
    std::filesystem::remove_all(dir);
}

// The milestones of one start, in the order they happen, as each program prints them.
struct Milestone {
    const char* marker;
    const char* label;
};
struct Milestones {
    std::vector<Milestone> steps;
    bool on_stderr;
};

const Milestones tessaline_milestones{{{"shell: window shown", "window"},
                                       {"shell: page load started", "load start"},
                                       {"shell: first command", "first command"},
                                       {"shell: page loaded", "loaded"}},
                                      true};
const Milestones bare_milestones{{{"bare: window shown", "window"},
                                  {"bare: page load started", "load start"},
                                  {"bare: first command", "first command"},
                                  {"bare: page loaded", "loaded"}},
                                 false};
const Milestones bare_file_milestones{
    {{"bare: window shown", "window"}, {"bare: page load started", "load start"}, {"bare: page loaded", "loaded"}},
    false};
// The first start converts and compiles the filter lists; later starts reuse the result.
const char* const filter_ready_marker = "adblock: ready";

// Starts `argv` with the milestones' stream on a pipe; the time from just before exec to each
// milestone's line (-1 where one did not come within a minute), waiting after the last for
// `then`, if given.
std::vector<double> time_milestones(std::vector<std::string> argv, const Milestones& m, const char* then = nullptr) {
    auto start = Clock::now();
    PipedChild child = spawn_piped(std::move(argv), m.on_stderr ? STDERR_FILENO : STDOUT_FILENO);
    auto deadline = start + std::chrono::minutes(1);
    std::vector<double> ms(m.steps.size(), -1);
    bool waiting_then = then != nullptr;
    std::string pending;
    char chunk[4096];
    while (!std::ranges::all_of(ms, [](double t) { return t >= 0; }) || waiting_then) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{child.fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = read(child.fd, chunk, sizeof chunk);
        if (n <= 0) break;
        double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string_view line(pending.data(), end);
            for (size_t i = 0; i < m.steps.size(); ++i)
                if (ms[i] < 0 && line.find(m.steps[i].marker) != std::string_view::npos) ms[i] = now;
            if (waiting_then && line.find(then) != std::string_view::npos) waiting_then = false;
        }
    }
    kill(child.pid, SIGTERM);
    close(child.fd);
    waitpid(child.pid, nullptr, 0);
    return ms;
}

void print_milestones(const char* who, const Milestones& m, const std::vector<std::vector<double>>& runs) {
    std::printf("  %-44s", who);
    for (size_t i = 0; i < m.steps.size(); ++i) {
        std::vector<double> at;
        for (auto& r : runs) at.push_back(r[i]);
        std::sort(at.begin(), at.end());
        std::printf(" %s %.0f,", m.steps[i].label, at[at.size() / 2]);
    }
    std::printf(" ms\n");
    if (runs.size() < 2) return;
    // Each start's finished load in the order taken, so that a streak of slow starts shows.
    std::printf("  %-44s", "");
    for (auto& r : runs) std::printf(" %.0f", r.back());
    std::printf("\n");
}

double median_last(const std::vector<std::vector<double>>& runs) {
    std::vector<double> last;
    for (auto& r : runs) last.push_back(r.back());
    std::sort(last.begin(), last.end());
    return last[last.size() / 2];
}

// A bare window: one view in the default web context, nothing else in the process.
int bare_window(const std::string& uri, const char* folder) {
    gtk_init(nullptr, nullptr);
    if (folder) {
        webkit_web_context_register_uri_scheme(
            webkit_web_context_get_default(), "tessaline",
            [](WebKitURISchemeRequest* request, gpointer data) {
                std::string path = webkit_uri_scheme_request_get_path(request);
                if (path.starts_with("/ipc/")) {
                    static bool first = true;
                    if (std::exchange(first, false)) {
                        std::printf("bare: first command\n");
                        std::fflush(stdout);
                    }
                    return answer_now(request, "application/json", "null");
                }
                if (path == "/") path = "/index.html";
                answer_now(request, type_of(path), read_whole(std::string(static_cast<const char*>(data)) + path));
            },
            const_cast<char*>(folder), nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(webkit_web_context_get_default());
        webkit_security_manager_register_uri_scheme_as_secure(security, "tessaline");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tessaline");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view;
    if (folder) {
        WebKitUserContentManager* manager = bare_message_handler(nullptr);
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
        g_object_unref(manager);
    } else {
        view = webkit_web_view_new();
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_STARTED) std::printf("bare: page load started\n");
                         if (e == WEBKIT_LOAD_FINISHED) std::printf("bare: page loaded\n");
                         std::fflush(stdout);
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    std::printf("bare: window shown\n");
    std::fflush(stdout);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}

void bench_start_up(const char* self) {
    char templ[] = "/tmp/tessaline-bench-home.XXXXXX";
    std::string home = mkdtemp(templ);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("TESSALINE_LOG", "tessaline_lib=debug", 1);
    std::string folder = std::string(TESSALINE_SOURCE_DIR) + "/frontend";
    std::vector<std::string> app{TESSALINE_APP_BINARY};
    std::vector<std::string> bare{self, "--bare-scheme", folder};
    std::vector<std::string> bare_file{self, "--bare-file", folder + "/index.html"};

    auto first = time_milestones(app, tessaline_milestones, filter_ready_marker);
    std::vector<std::vector<double>> ours, theirs, file;
    for (int i = 0; i < start_up_runs; ++i) {
        ours.push_back(time_milestones(app, tessaline_milestones));
        theirs.push_back(time_milestones(bare, bare_milestones));
        file.push_back(time_milestones(bare_file, bare_file_milestones));
    }
    std::printf("start-up from exec, median of %d runs each, alternating:\n", start_up_runs);
    print_milestones("Tessaline:", tessaline_milestones, ours);
    print_milestones("bare window, same page (custom scheme):", bare_milestones, theirs);
    print_milestones("bare window, index.html from a file:", bare_file_milestones, file);
    print_milestones("Tessaline's first start (lists converted):", tessaline_milestones, {first});
    double a = median_last(ours), b = median_last(theirs), f = median_last(file);
    std::printf("start-up to the shell page's first finished load: Tessaline %.0f ms, bare window %.0f ms, ratio %.2f"
                " (%.2f against the file page)\n",
                a, b, a / b, a / f);
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bare-file") return bare_window(std::string("file://") + argv[2], nullptr);
    if (argc == 3 && std::string(argv[1]) == "--bare-scheme") return bare_window("tessaline://localhost/", argv[2]);
    gtk_init(nullptr, nullptr);
    bench_round_trip();
    bench_start_up(argv[0]);
    return 0;
}
