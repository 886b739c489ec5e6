#pragma once
#include <gio/gio.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop.hpp"

namespace tessaline::platform::gtk {

class GtkDesktop;

// The word after the program's name that starts it as the filter compiler.
inline constexpr const char* filter_compiler_mode = "--compile-content-filter";

// How long a filter compiler may take before it is killed and its compile fails.
inline constexpr std::chrono::milliseconds filter_compile_limit = std::chrono::minutes(3);

// First thing in the main of every program that makes a GtkDesktop. Started as the filter
// compiler (FILTER_COMPILER_MODE PARENT-PID FOLDER ID, the rules on standard input), this compiles them
// into WebKit's store in FOLDER under ID and ends the process: on success with status 0, on a
// failure with its text on standard output and status 1. Otherwise it only notes that this
// program can be its own compiler, and returns.
void run_filter_compiler_if_asked(int argc, char** argv);

// WebKit's store of compiled content-blocker rules. WebKit parses the rules on the thread that
// asks it to compile them, seconds of work for the full lists: a compile therefore runs in a child
// process (this program again, in its compiler mode) that writes the store, and this process
// only loads the result. A child never outlives the program, and one entry of one store has at
// most one child writing it: a newer compile of the entry ends the running one, and both
// callbacks get the newer one's outcome.
class GtkContentFilters : public ContentFilters {
public:
    explicit GtkContentFilters(GtkDesktop& desktop, std::chrono::milliseconds limit = filter_compile_limit);
    ~GtkContentFilters() override;
    GtkContentFilters(const GtkContentFilters&) = delete;
    GtkContentFilters& operator=(const GtkContentFilters&) = delete;

    void compile(const std::string& folder, const std::string& id, std::string rules_json, Done done) override;
    void load(const std::string& folder, const std::string& id, Done done) override;
    void list(const std::string& folder, Listed done) override;
    void remove(const std::string& folder, const std::string& id, Done done) override;

    // Kills every running compiler and reaps it; their callbacks never run. On the main thread,
    // when the loop has ended or the desktop goes away.
    void end_compiles();

private:
    struct Compiler;
    struct Job;

    void start_compiler(const std::string& folder, const std::string& id, std::shared_ptr<const std::string> rules,
                        Done done);
    void compiler_ended(Compiler* compiler);
    void load_on_main_thread(const std::string& folder, const std::string& id, Done done);
    void post_or_fail(const Done& done, std::function<void()> job);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer data);
    static gboolean on_exited(gint fd, GIOCondition condition, gpointer data);
    static gboolean on_time_limit(gpointer data);
    static void on_loaded(GObject* source, GAsyncResult* res, gpointer data);

    GtkDesktop& m_desktop;
    std::chrono::milliseconds m_limit;
    // The running compiler of each store entry, by folder and id.
    std::map<std::pair<std::string, std::string>, Compiler*> m_compilers;
};

}  // namespace tessaline::platform::gtk
