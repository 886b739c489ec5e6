#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"

namespace tessaline::testing {

namespace fs = std::filesystem;

// The delayed jobs of a fake main thread, on a clock of their own that only the test moves.
class FakeTimers {
public:
    void add(std::chrono::milliseconds delay, std::function<void()> job);
    // Moves the clock on by `ms`. Each job that falls due meanwhile, the clock then at its time, is
    // handed to `post` in the order they fall due (of one time, in the order they came).
    void advance(uint64_t ms, const std::function<bool(std::function<void()>)>& post);
    uint64_t now_ms() const { return m_now.load(); }
    size_t pending();

private:
    std::mutex m_mutex;
    std::atomic<uint64_t> m_now{0};
    uint64_t m_added = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> m_jobs;  // by (due, order)
};

// Runs every job at once on the calling thread, unless closed or held; a delayed job once the
// test has moved the timers' clock past its time.
class FakeMainThread : public platform::MainThread {
public:
    bool post(std::function<void()> job) override;
    bool post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
    bool is_current() const override { return true; }
    void close() override { open = false; }
    void reopen() override { open = true; }
    // Moves the timers' clock on by `ms`, running each job that falls due, and what is held then.
    void advance(uint64_t ms);
    // Runs the held jobs, and those they post, until none is left.
    void run_held();
    std::atomic<bool> open{true};
    // Set: jobs wait until `run_held`, as a real loop's wait while the engine calls a handler.
    std::atomic<bool> hold{false};
    FakeTimers timers;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_held;
};

// The main thread of a test: jobs wait in a queue until the test thread (the one that made it)
// pumps them, as a real event loop would run them.
class QueuedMainThread : public platform::MainThread {
public:
    bool post(std::function<void()> job) override {
        if (!open || !m_queue.push(std::move(job))) return false;
        ++posted;
        return true;
    }
    bool post_after(std::chrono::milliseconds delay, std::function<void()> job) override {
        if (!open || m_queue.closed()) return false;
        timers.add(delay, std::move(job));
        return true;
    }
    bool is_current() const override { return std::this_thread::get_id() == m_owner; }
    void close() override { m_queue.close(); }
    void reopen() override { m_queue.reopen(); }
    // Runs the queued jobs, and those they queue, until none is left.
    void pump() {
        while (m_queue.run_one()) {
        }
    }
    // Queues the delayed jobs that fall due in the next `ms`; `pump` runs them.
    void advance(uint64_t ms) {
        timers.advance(ms, [this](std::function<void()> job) { return post(std::move(job)); });
    }
    std::atomic<bool> open{true};  // false: refuses jobs as a loop that has ended
    std::atomic<int> posted{0};    // jobs taken so far
    FakeTimers timers;

private:
    std::thread::id m_owner = std::this_thread::get_id();
    platform::MainThreadQueue m_queue;
};

// Records what the core asks of its web views and answers from data.
class FakeWebViews : public platform::WebViews {
public:
    struct View {
        platform::WebViewSpec spec;
        bool visible = true;
        double x = 0, y = 0, width = 0, height = 0;
        std::string url;
        std::string html;  // what load_html last showed
        int reloads = 0;
        bool devtools = false;
        std::vector<std::string> scripts;
    };
    struct Event {
        std::string name;
        std::string payload;
    };

    // Inspection (thread-safe copies).
    std::vector<Event> events();
    std::vector<Event> events_named(const std::string& name);
    std::optional<View> view(const std::string& label);
    std::vector<std::string> calls();  // "show col-a", "hide col-a", "position col-a 1 2", ...

    // Answers.
    platform::PhysicalSize shell_size{1440, 900};
    double scale = 1.0;
    std::string fail_next;  // when set, the next call of that kind ("create", "show", ...) throws it
    std::string evaluate_answer = "null";
    // Takes every `evaluate_async` when set (called without the fake's lock); otherwise the
    // script is recorded and `evaluate_answer` is given at once.
    std::function<bool(const std::string& label, std::string script, EvaluateDone done, const std::string& world)>
        on_evaluate_async;
    // Takes every `call_async` when set (called without the fake's lock); otherwise the call's
    // body is recorded as a script and `evaluate_answer` is given at once.
    std::function<bool(const std::string& label, ScriptCall call, EvaluateDone done, const std::string& world)>
        on_call_async;
    std::optional<std::vector<uint8_t>> snapshot_answer = std::vector<uint8_t>{};
    bool snapshot_never_answers = false;
    bool has_shell = true;
    bool history = true;  // what go_back answers: the view had a page to go back to

    // Runs every call as a job on `main_thread` and waits for it, as the engine's calls run on its
    // main thread; by default they run at once on the caller's thread.
    void set_main_thread(platform::MainThread* main_thread) { m_main_thread = main_thread; }

    // Drives a view's handlers as the engine would.
    bool navigate(const std::string& label, const platform::NavigationRequest& request);
    void page_load(const std::string& label, platform::PageLoadState state, const std::string& url);
    void end_process(const std::string& label, platform::WebProcessEnd reason);
    // A page of the view asks for a popup: the label of the view made for it (recorded as
    // "popup LABEL"), or nothing when the view's handler refused it.
    std::optional<std::string> open_popup(const std::string& label, const platform::NavigationRequest& request);
    // The view closes itself (its page, or the user closing its window): recorded as "closed LABEL".
    void close_by_itself(const std::string& label);
    void load_failed(const std::string& label, const std::string& url, const std::string& error);
    // A dialog of the view's page, answered at once where the view says nobody watches it;
    // false when the view would show it instead.
    bool raise_dialog(const std::string& label, const platform::PageDialog& dialog);

protected:
    void place_impl(const platform::PlacementRequest& request) override;
    void create_impl(platform::WebViewSpec spec) override;
    bool exists_impl(const std::string& label) override;
    std::vector<std::string> labels_impl() override;
    void close_impl(const std::string& label) override;
    void set_position_impl(const std::string& label, double x, double y) override;
    void set_size_impl(const std::string& label, double width, double height) override;
    void set_visible_impl(const std::string& label, bool visible) override;
    platform::PhysicalSize physical_size_impl(const std::string& label) override;
    double scale_factor_impl() override;
    void load_url_impl(const std::string& label, const std::string& url) override;
    void load_html_impl(const std::string& label, const std::string& html, const std::string& address) override;
    void reload_impl(const std::string& label) override;
    bool go_back_impl(const std::string& label) override;
    void set_content_filter_impl(const std::string& label, const std::optional<std::string>& filter_id) override;
    std::string current_url_impl(const std::string& label) override;
    void open_devtools_impl(const std::string& label) override;
    void evaluate_impl(const std::string& label, const std::string& script) override;
    bool evaluate_async_impl(const std::string& label, std::string script, EvaluateDone done,
                             const std::string& world) override;
    bool call_async_impl(const std::string& label, ScriptCall call, EvaluateDone done,
                         const std::string& world) override;
    bool snapshot_jpeg_impl(const std::string& label, SnapshotDone done) override;
    void emit_to_shell_impl(const std::string& event, const std::string& payload_json) override;

private:
    class Placement;
    // Records `script` on the view and answers `evaluate_answer` at once.
    bool record_async(const std::string& kind, const std::string& label, std::string script, EvaluateDone done);
    template <class F>
    auto on_main(F f) {
        return m_main_thread ? m_main_thread->call(std::move(f)) : f();
    }
    void maybe_fail(const std::string& kind);
    View& find(const std::string& label);
    // Under the lock.
    void move(const std::string& label, double x, double y);
    void resize(const std::string& label, double width, double height);
    void set_visible(const std::string& label, bool visible);
    platform::PhysicalSize size_of(const std::string& label);
    double scale_locked();
    platform::MainThread* m_main_thread = nullptr;
    std::mutex m_mutex;
    std::map<std::string, View> m_views;
    std::vector<Event> m_events;
    std::vector<std::string> m_calls;
};

class FakeNotifier : public platform::Notifier {
public:
    void notify(const std::string& title, const std::string& body) override;
    std::vector<std::pair<std::string, std::string>> shown;
    std::string fail;
    std::mutex mutex;
};

class FakeBrowser : public platform::BrowserLauncher {
public:
    std::vector<std::string> opened;
    std::string fail;
    std::mutex mutex;

protected:
    void open_impl(const std::string& url) override;
};

class FakeContentFilters : public platform::ContentFilters {
public:
    void compile(const std::string& folder, const std::string& id, std::string rules_json, Done done) override;
    void load(const std::string& folder, const std::string& id, Done done) override;
    void list(const std::string& folder, Listed done) override;
    void remove(const std::string& folder, const std::string& id, Done done) override;
    std::string fail;  // error text for compile and load
    std::vector<std::string> compiled;
    std::set<std::string> stored;  // ids that `load` finds
    std::mutex mutex;
};

class FakeWindow : public platform::AppWindow {
public:
    void create_main_window(const platform::ShellSettings& settings) override;
    bool has_main_window() override { return created; }
    void show_fatal_error(const std::string& text) override { fatal_errors.push_back(text); }
    bool created = false;
    std::vector<std::string> fatal_errors;
    platform::ShellSettings settings;
    std::string fail;
};

// An App over the fakes with its data in a fresh temporary folder, removed afterwards.
class TestApp {
public:
    explicit TestApp(Config config = Config::built_in());
    ~TestApp();
    App& app() { return *m_app; }
    App* operator->() { return m_app.get(); }
    // Destroys the App now, its threads stopped and joined; the fakes stay to be looked at.
    void end_app() { m_app.reset(); }
    const fs::path& dir() const { return m_dir; }

    FakeMainThread main_thread;
    FakeWebViews web_views;
    FakeNotifier notifier;
    FakeBrowser browser;
    FakeContentFilters filters;
    FakeWindow window;

    // Runs a registered command synchronously and answers its reply.
    CommandReply call(const std::string& name, Json args = Json::object());

private:
    fs::path m_dir;
    std::unique_ptr<App> m_app;
};

}  // namespace tessaline::testing
