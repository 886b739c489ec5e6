#include "platform/gtk/gtk_content_filters.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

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

// Between fork and exec in the child: it is killed when the program ends, however it ends (the
// thread that forks, the main thread, lives as long as the program). A program that ended before
// this took effect is no longer its parent.
void end_with_parent(gpointer parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) _exit(1);
}

}  // namespace

void run_filter_compiler_if_asked(int argc, char** argv) {
    serves_filter_compiles.store(true);
    if (argc < 2 || std::strcmp(argv[1], filter_compiler_mode) != 0) return;
    int status = 2;
    if (argc == 4) status = compile_from_standard_input(argv[2], argv[3]);
    else std::printf("expected %s FOLDER ID", filter_compiler_mode);
    std::fflush(nullptr);
    // WebKit's threads may still be about: no destructor runs under them.
    std::_Exit(status);
}

// One child compiling one store entry, and the compiles that wait for its outcome.
struct GtkContentFilters::Compiler {
    GtkContentFilters* owner = nullptr;  // null once it was let go: nothing is reported
    std::string folder, id;
    std::vector<Done> done;
    GSubprocess* child = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint timer = 0;
    std::string output;    // the child's standard output: a failure's text
    std::string ended_by;  // why this process killed it, when it did
    // A newer compile of the same entry: it starts once this child is gone.
    std::shared_ptr<const std::string> next_rules;

    ~Compiler() {
        if (timer) g_source_remove(timer);
        g_object_unref(cancellable);
        if (child) g_object_unref(child);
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

void GtkContentFilters::start_compiler(const std::string& folder, const std::string& id,
                                       std::shared_ptr<const std::string> rules, Done done) {
    if (auto it = m_compilers.find({folder, id}); it != m_compilers.end()) {
        // Never two writers of one entry: the running child is ended, and the newer rules go in
        // once it is gone.
        Compiler* running = it->second;
        running->done.push_back(std::move(done));
        if (!running->next_rules) g_subprocess_force_exit(running->child);
        running->next_rules = std::move(rules);
        return;
    }
    if (!serves_filter_compiles.load()) return done(Failure{"this program cannot start the compiler process"});
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_set_child_setup(launcher, end_with_parent, GINT_TO_POINTER(getpid()), nullptr);
    // The program's own file, even when an update has replaced it on disk since it started.
    const char* argv[] = {"/proc/self/exe", filter_compiler_mode, folder.c_str(), id.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (!child) {
        std::string text = error ? error->message : "no reason given";
        if (error) g_error_free(error);
        return done(Failure{"could not start the compiler process: " + text});
    }
    auto* compiler = new Compiler;
    compiler->owner = this;
    compiler->folder = folder;
    compiler->id = id;
    compiler->done.push_back(std::move(done));
    compiler->child = child;
    // The rules go down a pipe from the string itself, no copy, a piece each time it has room.
    auto* held = new std::shared_ptr<const std::string>(std::move(rules));
    GBytes* bytes = g_bytes_new_with_free_func(
        (*held)->data(), (*held)->size(), [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
        held);
    g_subprocess_communicate_async(child, bytes, compiler->cancellable, on_communicated, compiler);
    g_bytes_unref(bytes);
    compiler->timer = g_timeout_add(static_cast<guint>(m_limit.count()), on_time_limit, compiler);
    m_compilers[{folder, id}] = compiler;
}

void GtkContentFilters::on_communicated(GObject* source, GAsyncResult* res, gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    GBytes* out = nullptr;
    GError* error = nullptr;
    // A child that ended before it read everything fails the write; its status says why.
    g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &out, nullptr, &error);
    if (error) g_error_free(error);
    if (out) {
        gsize size = 0;
        auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
        compiler->output = printable(std::string_view(bytes ? bytes : "", size));
        g_bytes_unref(out);
    }
    if (!compiler->owner) {
        delete compiler;
        return;
    }
    g_subprocess_wait_async(compiler->child, nullptr, on_waited, compiler);
}

void GtkContentFilters::on_waited(GObject* source, GAsyncResult* res, gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    GError* error = nullptr;
    g_subprocess_wait_finish(G_SUBPROCESS(source), res, &error);
    if (error) g_error_free(error);
    if (!compiler->owner) {
        delete compiler;
        return;
    }
    compiler->owner->compiler_ended(compiler);
}

gboolean GtkContentFilters::on_time_limit(gpointer data) {
    auto* compiler = static_cast<Compiler*>(data);
    compiler->timer = 0;
    auto limit = compiler->owner->m_limit;
    compiler->ended_by = fmt::format("the compiler process did not finish within {:g} s",
                                     std::chrono::duration<double>(limit).count());
    g_subprocess_force_exit(compiler->child);
    return G_SOURCE_REMOVE;
}

void GtkContentFilters::compiler_ended(Compiler* ended) {
    std::unique_ptr<Compiler> compiler(ended);
    m_compilers.erase({compiler->folder, compiler->id});
    Done all = [done = std::move(compiler->done)](Result<void> outcome) {
        for (auto& d : done) d(outcome);
    };
    if (compiler->next_rules)
        return start_compiler(compiler->folder, compiler->id, std::move(compiler->next_rules), std::move(all));
    if (!compiler->ended_by.empty()) return all(Failure{compiler->ended_by});
    GSubprocess* child = compiler->child;
    if (g_subprocess_get_if_signaled(child)) {
        int signal = g_subprocess_get_term_sig(child);
        return all(Failure{fmt::format("the compiler process was killed by signal {} ({})", signal, strsignal(signal))});
    }
    if (int status = g_subprocess_get_exit_status(child); status != 0)
        return all(Failure{compiler->output.empty() ? fmt::format("the compiler process ended with status {}", status)
                                                    : compiler->output});
    load_on_main_thread(compiler->folder, compiler->id, [all](Result<void> loaded) {
        if (loaded.ok()) all({});
        else all(Failure{"the compiled rules could not be loaded: " + loaded.error()});
    });
}

void GtkContentFilters::end_compiles() {
    for (auto& [_, compiler] : std::exchange(m_compilers, {})) {
        compiler->owner = nullptr;
        if (compiler->timer) g_source_remove(std::exchange(compiler->timer, 0));
        g_cancellable_cancel(compiler->cancellable);
        g_subprocess_force_exit(compiler->child);
        // Killed, it ends at once; its pending callback then only frees it.
        g_subprocess_wait(compiler->child, nullptr, nullptr);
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
