#include "platform/gtk/gtk_content_filters.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_desktop.hpp"

namespace tessaline::platform::gtk {
namespace {

// Set by a program whose main hands its compiler mode over; any other program would start
// itself again with words it does not know.
std::atomic<bool> serves_filter_compiles{false};

// Through the system calls: Debian 12's <sys/pidfd.h> declares its wrappers for C only.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void send_kill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// The compiler's only output is a failure's text, which ends up in the status the page shows.
constexpr size_t compiler_output_limit = 1000;

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, compiler_output_limit)) out += c >= 0x20 && c < 0x7f ? c : ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The compiler mode: the rules from standard input into the store.
int compile_from_standard_input(const char* folder, const char* id) {
    std::string rules;
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("could not read the rules: %s", std::strerror(errno));
            return 1;
        }
        rules.append(chunk, static_cast<size_t>(n));
    }
    struct Saved {
        bool done = false;
        std::string error;
    } saved;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
    GBytes* bytes = g_bytes_new_static(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        store, id, bytes, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<Saved*>(data);
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
            if (filter) webkit_user_content_filter_unref(filter);
            else s->error = error ? error->message : "no reason given";
            if (error) g_error_free(error);
            s->done = true;
        },
        &saved);
    while (!saved.done) g_main_context_iteration(nullptr, TRUE);
    if (saved.error.empty()) return 0;
    std::printf("WebKit refused them: %s", saved.error.c_str());
    return 1;
}

}  // namespace

void run_filter_compiler_if_asked(int argc, char** argv) {
    serves_filter_compiles.store(true);
    if (argc < 2 || std::strcmp(argv[1], filter_compiler_mode) != 0) return;
    int status = 2;
    if (argc == 5) {
        // Killed with the program however it ends (the thread that started it, the main thread,
        // lives as long as the program); a program that ended before this took effect is no
        // longer the parent.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (std::to_string(getppid()) != argv[2]) std::_Exit(1);
        status = compile_from_standard_input(argv[3], argv[4]);
    } else {
        std::printf("expected %s PARENT-PID FOLDER ID", filter_compiler_mode);
    }
    std::fflush(nullptr);
    // WebKit's threads may still be about: no destructor runs under them.
    std::_Exit(status);
}

// One child compiling one store entry, and the compiles that wait for its outcome.
struct GtkContentFilters::Compiler {
    GtkContentFilters* owner = nullptr;
    std::string folder, id;
    std::vector<Done> done;
    pid_t pid = -1;
    int pidfd = -1;       // the child however long it lives: never another process that took its pid
    int to_child = -1;    // its standard input, until all rules are written
    int from_child = -1;  // its standard output: a failure's text
    guint writer = 0, exit_watch = 0, timer = 0;
    std::shared_ptr<const std::string> rules;
    size_t written = 0;
    std::string ended_by;  // why this process killed it, when it did
    // A newer compile of the same entry: it starts once this child is gone.
    std::shared_ptr<const std::string> next_rules;

    void kill_child() const { send_kill(pidfd); }
    // Reaps the ended child; its wait status as waitid gives it.
    siginfo_t reap() const {
        siginfo_t info{};
        while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
        }
        return info;
    }
    ~Compiler() {
        for (guint source : {writer, exit_watch, timer})
            if (source) g_source_remove(source);
        for (int fd : {pidfd, to_child, from_child})
            if (fd >= 0) close(fd);
    }
};

struct GtkContentFilters::Job {
    GtkContentFilters* self;
    std::string id;
    Done done;
    WebKitUserContentFilterStore* store;
};

GtkContentFilters::GtkContentFilters(GtkDesktop& desktop, std::chrono::milliseconds limit)
    : m_desktop(desktop), m_limit(limit) {
    // A compiler that ends before it has read all the rules must not end the program with it.
    std::signal(SIGPIPE, SIG_IGN);
}

GtkContentFilters::~GtkContentFilters() { end_compiles(); }

void GtkContentFilters::compile(const std::string& folder, const std::string& id, std::string rules_json, Done done) {
    auto rules = std::make_shared<const std::string>(std::move(rules_json));
    post_or_fail(done, [this, folder, id, rules, done] { start_compiler(folder, id, rules, done); });
}

namespace {

// The child's standard input and output on two pipes; nothing else of this process reaches it.
// posix_spawn shares this process's memory until the exec, where a fork would first copy its
// page tables: a fifth of a second on the main thread for a program with its web views.
Result<pid_t> spawn_compiler(const std::string& folder, const std::string& id, int& to_child, int& from_child) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return Failure{std::strerror(errno)};
    if (pipe2(out, O_CLOEXEC) != 0) {
        int e = errno;
        close(in[0]);
        close(in[1]);
        return Failure{std::strerror(e)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string parent = std::to_string(getpid());
    // The program's own file, even when an update has replaced it on disk since it started.
    const char* self = "/proc/self/exe";
    const char* argv[] = {self, filter_compiler_mode, parent.c_str(), folder.c_str(), id.c_str(), nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, self, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (error != 0) {
        close(in[1]);
        close(out[0]);
        return Failure{std::strerror(error)};
    }
    to_child = in[1];
    from_child = out[0];
    return pid;
}

}  // namespace

void GtkContentFilters::start_compiler(const std::string& folder, const std::string& id,
                                       std::shared_ptr<const std::string> rules, Done done) {
    if (auto it = m_compilers.find({folder, id}); it != m_compilers.end()) {
        // Never two writers of one entry: the running child is ended, and the newer rules go in
        // once it is gone.
        Compiler* running = it->second;
        running->done.push_back(std::move(done));
        if (!running->next_rules) running->kill_child();
        running->next_rules = std::move(rules);
        return;
    }
    if (!serves_filter_compiles.load()) return done(Failure{"this program cannot start the compiler process"});
    auto compiler = std::make_unique<Compiler>();
    auto pid = spawn_compiler(folder, id, compiler->to_child, compiler->from_child);
    if (!pid.ok()) return done(Failure{"could not start the compiler process: " + pid.error()});
    compiler->pid = pid.value();
    compiler->pidfd = open_pidfd(compiler->pid);
    if (compiler->pidfd < 0) {
        std::string text = std::strerror(errno);
        kill(compiler->pid, SIGKILL);
        waitpid(compiler->pid, nullptr, 0);
        return done(Failure{"could not watch the compiler process: " + text});
    }
    compiler->owner = this;
    compiler->folder = folder;
    compiler->id = id;
    compiler->done.push_back(std::move(done));
    compiler->rules = std::move(rules);
    fcntl(compiler->to_child, F_SETFL, O_NONBLOCK);
    // Fewer turns of the loop for the rules; a system that allows less keeps its default.
    fcntl(compiler->to_child, F_SETPIPE_SZ, 1 << 20);
    compiler->writer = g_unix_fd_add(compiler->to_child, G_IO_OUT, on_writable, compiler.get());
    compiler->exit_watch = g_unix_fd_add(compiler->pidfd, G_IO_IN, on_exited, compiler.get());
    compiler->timer = g_timeout_add(static_cast<guint>(m_limit.count()), on_time_limit, compiler.get());
    m_compilers[{folder, id}] = compiler.release();
}

gboolean GtkContentFilters::on_writable(gint fd, GIOCondition, gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    const std::string& rules = *compiler->rules;
    // A megabyte at a time at most: the loop turns between.
    size_t stop = std::min(rules.size(), compiler->written + (size_t{1} << 20));
    while (compiler->written < stop) {
        ssize_t n = write(fd, rules.data() + compiler->written, stop - compiler->written);
        if (n > 0) {
            compiler->written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
        // The child ended before it read everything: its status says why.
        break;
    }
    if (compiler->written < rules.size() && compiler->written == stop) return G_SOURCE_CONTINUE;
    close(std::exchange(compiler->to_child, -1));
    compiler->rules.reset();
    compiler->writer = 0;
    return G_SOURCE_REMOVE;
}

gboolean GtkContentFilters::on_exited(gint, GIOCondition, gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    compiler->exit_watch = 0;
    compiler->owner->compiler_ended(compiler);
    return G_SOURCE_REMOVE;
}

gboolean GtkContentFilters::on_time_limit(gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    compiler->timer = 0;
    compiler->ended_by = fmt::format("the compiler process did not finish within {:g} s",
                                     std::chrono::duration<double>(compiler->owner->m_limit).count());
    compiler->kill_child();
    return G_SOURCE_REMOVE;
}

void GtkContentFilters::compiler_ended(Compiler* ended) {
    std::unique_ptr<Compiler> compiler(ended);
    m_compilers.erase({compiler->folder, compiler->id});
    siginfo_t status = compiler->reap();
    Done all = [done = std::move(compiler->done)](Result<void> outcome) {
        for (auto& d : done) d(outcome);
    };
    if (compiler->next_rules)
        return start_compiler(compiler->folder, compiler->id, std::move(compiler->next_rules), std::move(all));
    if (!compiler->ended_by.empty()) return all(Failure{compiler->ended_by});
    if (status.si_code == CLD_KILLED || status.si_code == CLD_DUMPED)
        return all(Failure{fmt::format("the compiler process was killed by signal {} ({})", status.si_status,
                                       strsignal(status.si_status))});
    if (status.si_status != 0) {
        // What it wrote is all in the pipe by now, and far less than the pipe holds.
        char text[compiler_output_limit];
        fcntl(compiler->from_child, F_SETFL, O_NONBLOCK);
        ssize_t n = read(compiler->from_child, text, sizeof text);
        std::string output = printable(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0));
        return all(Failure{output.empty() ? fmt::format("the compiler process ended with status {}", status.si_status)
                                          : output});
    }
    load_on_main_thread(compiler->folder, compiler->id, [all](Result<void> loaded) {
        if (loaded.ok()) all({});
        else all(Failure{"the compiled rules could not be loaded: " + loaded.error()});
    });
}

void GtkContentFilters::end_compiles() {
    for (auto& [_, compiler] : std::exchange(m_compilers, {})) {
        compiler->kill_child();
        // Killed, it ends at once.
        compiler->reap();
        delete compiler;
    }
}

void GtkContentFilters::load(const std::string& folder, const std::string& id, Done done) {
    post_or_fail(done, [this, folder, id, done]() mutable { load_on_main_thread(folder, id, std::move(done)); });
}

void GtkContentFilters::load_on_main_thread(const std::string& folder, const std::string& id, Done done) {
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    auto* job = new Job{this, id, std::move(done), store};
    webkit_user_content_filter_store_load(store, id.c_str(), nullptr, on_loaded, job);
}

void GtkContentFilters::on_loaded(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    GError* error = nullptr;
    auto* filter = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
    g_object_unref(job->store);
    if (!filter) {
        std::string text = error ? error->message : "the content filter could not be loaded";
        if (error) g_error_free(error);
        return job->done(Failure{text});
    }
    job->self->m_desktop.put_content_filter(job->id, filter);
    job->done({});
}

void GtkContentFilters::list(const std::string& folder, Listed done) {
    bool posted = m_desktop.main_thread().post([folder, done]() mutable {
        WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
        webkit_user_content_filter_store_fetch_identifiers(
            store, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<Listed> cb(static_cast<Listed*>(data));
                gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(source), res);
                std::vector<std::string> out;
                for (gchar** id = ids; id && *id; ++id) out.emplace_back(*id);
                g_strfreev(ids);
                g_object_unref(source);
                (*cb)(std::move(out));
            },
            new Listed(std::move(done)));
    });
    if (!posted) done(Failure{main_thread_unavailable});
}

void GtkContentFilters::remove(const std::string& folder, const std::string& id, Done done) {
    post_or_fail(done, [folder, id, done]() mutable {
        WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
        webkit_user_content_filter_store_remove(
            store, id.c_str(), nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<Done> cb(static_cast<Done*>(data));
                GError* error = nullptr;
                webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &error);
                Result<void> removed = error ? Result<void>(Failure{error->message}) : Result<void>();
                if (error) g_error_free(error);
                g_object_unref(source);
                (*cb)(std::move(removed));
            },
            new Done(std::move(done)));
    });
}

void GtkContentFilters::post_or_fail(const Done& done, std::function<void()> job) {
    if (!m_desktop.main_thread().post(std::move(job))) done(Failure{main_thread_unavailable});
}

}  // namespace tessaline::platform::gtk
