#include "unit/fakes/fake_platform.hpp"

#include <algorithm>
#include <cstdlib>

#include "commands/commands.hpp"

namespace tessaline::testing {

// When open is false the job is dropped and false returned; otherwise it runs inline on the
// caller's thread unless hold queues it.
bool FakeMainThread::post(std::function<void()> job) {
    if (!open) return false;
    if (hold) {
        std::lock_guard l(m_mutex);
        m_held.push_back(std::move(job));
        return true;
    }
    job();
    return true;
}

// Takes one job at a time and runs it outside the lock, so a job may post further jobs, which this
// same loop then runs; it returns only once the queue is empty.
void FakeMainThread::run_held() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard l(m_mutex);
            if (m_held.empty()) return;
            job = std::move(m_held.front());
            m_held.pop_front();
        }
        job();
    }
}

// The delay counts on the fake clock, so the job runs only when advance reaches its due time.
bool FakeMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
    if (!open) return false;
    timers.add(delay, std::move(job));
    return true;
}

// Each due job goes through post, so a closed main thread drops it; run_held then drains the queue
// at once, so with hold set timer jobs (and anything held before them) still run inside advance.
void FakeMainThread::advance(uint64_t ms) {
    timers.advance(ms, [this](std::function<void()> job) {
        bool posted = post(std::move(job));
        run_held();
        return posted;
    });
}

// Negative delays count as zero. The key pairs the due time with m_added, the count of jobs added
// so far, so keys are distinct and jobs due at the same time keep the order they were added; e.g.
// at now 100, add(-5ms) is due at 100 and add(30ms) at 130.
void FakeTimers::add(std::chrono::milliseconds delay, std::function<void()> job) {
    std::lock_guard l(m_mutex);
    uint64_t due = m_now.load() + static_cast<uint64_t>(std::max<int64_t>(delay.count(), 0));
    m_jobs.emplace(std::pair{due, m_added++}, std::move(job));
}

// until is fixed first; the clock jumps to each job's due time before it runs, so a timer the job
// sets is measured from there and runs in this same call if due by until. E.g. at 0 with jobs at
// 10 and 50, advance(30) runs the first at now 10; if it adds 15ms that job (due 25) runs too, the
// one at 50 waits, and the clock ends at 30.
void FakeTimers::advance(uint64_t ms, const std::function<bool(std::function<void()>)>& post) {
    const uint64_t until = m_now.load() + ms;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard l(m_mutex);
            if (m_jobs.empty() || m_jobs.begin()->first.first > until) break;
            auto first = m_jobs.begin();
            m_now = first->first.first;
            job = std::move(first->second);
            m_jobs.erase(first);
        }
        // Outside the lock: the job may set timers of its own.
        post(std::move(job));
    }
    m_now = until;
}

size_t FakeTimers::pending() {
    std::lock_guard l(m_mutex);
    return m_jobs.size();
}

// fail_next holds "kind" or "kind:message"; with no colon, substr(0, npos) is the whole text and
// the message is "failed". It is cleared before throwing, so only the next call of that kind
// fails, e.g. "load:net down" makes one load throw Error("net down"). The caller holds m_mutex
// where it guards fail_next.
void FakeWebViews::maybe_fail(const std::string& kind) {
    if (fail_next.empty()) return;
    auto colon = fail_next.find(':');
    if (fail_next.substr(0, colon) != kind) return;
    std::string text = colon == std::string::npos ? "failed" : fail_next.substr(colon + 1);
    fail_next.clear();
    throw Error(text);
}

// The caller must hold m_mutex; an unknown label throws an Error naming it.
FakeWebViews::View& FakeWebViews::find(const std::string& label) {
    auto it = m_views.find(label);
    if (it == m_views.end()) throw Error("webview `" + label + "` not found");
    return it->second;
}

// Returns a copy, so the caller can read it after the lock is released.
std::vector<FakeWebViews::Event> FakeWebViews::events() {
    std::lock_guard l(m_mutex);
    return m_events;
}

std::vector<FakeWebViews::Event> FakeWebViews::events_named(const std::string& name) {
    std::lock_guard l(m_mutex);
    std::vector<Event> out;
    for (auto& e : m_events)
        if (e.name == name) out.push_back(e);
    return out;
}

std::optional<FakeWebViews::View> FakeWebViews::view(const std::string& label) {
    std::lock_guard l(m_mutex);
    auto it = m_views.find(label);
    if (it == m_views.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeWebViews::calls() {
    std::lock_guard l(m_mutex);
    return m_calls;
}

// A view with no handler lets every navigation through.
bool FakeWebViews::navigate(const std::string& label, const platform::NavigationRequest& request) {
    std::function<bool(const platform::NavigationRequest&)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_navigation;
    }
    // The handler runs outside the lock, so it can call back into these views, which take the same
    // mutex.
    return !handler || handler(request);
}

void FakeWebViews::page_load(const std::string& label, platform::PageLoadState state, const std::string& url) {
    std::function<void(platform::PageLoadState, const std::string&)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_page_load;
    }
    if (handler) handler(state, url);
}

// A missing handler or an empty answer refuses the popup. The new view takes the request's URL,
// and a label already in use throws, unlike create_impl, which replaces.
std::optional<std::string> FakeWebViews::open_popup(const std::string& label,
                                                    const platform::NavigationRequest& request) {
    std::function<std::optional<platform::WebViewSpec>(const platform::NavigationRequest&)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_popup;
    }
    std::optional<platform::WebViewSpec> spec = handler ? handler(request) : std::nullopt;
    if (!spec) return std::nullopt;
    std::string popup = spec->label;
    std::lock_guard l(m_mutex);
    if (m_views.count(popup)) throw Error("a webview with label `" + popup + "` already exists");
    m_calls.push_back("popup " + popup);
    View v;
    v.url = request.url;
    v.spec = std::move(*spec);
    m_views[popup] = std::move(v);
    return popup;
}

// Recorded as "closed", apart from the "close" of close_impl; the view is gone before on_closed
// runs.
void FakeWebViews::close_by_itself(const std::string& label) {
    std::function<void()> closed;
    {
        std::lock_guard l(m_mutex);
        closed = find(label).spec.on_closed;
        m_calls.push_back("closed " + label);
        m_views.erase(label);
    }
    if (closed) closed();
}

void FakeWebViews::end_process(const std::string& label, platform::WebProcessEnd reason) {
    std::function<void(platform::WebProcessEnd)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_process_ended;
    }
    if (handler) handler(reason);
}

void FakeWebViews::load_failed(const std::string& label, const std::string& url, const std::string& error) {
    std::function<void(const std::string&, const std::string&)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_load_failed;
    }
    if (handler) handler(url, error);
}

// False when no handler is set, so the caller knows nobody took the dialog.
bool FakeWebViews::raise_dialog(const std::string& label, const platform::PageDialog& dialog) {
    std::function<void(const platform::PageDialog&)> handler;
    {
        std::lock_guard l(m_mutex);
        handler = find(label).spec.on_unattended_dialog;
    }
    if (!handler) return false;
    handler(dialog);
    return true;
}

// maybe_fail runs before anything is recorded, so a failed create leaves neither a call line nor a
// view; an existing label is overwritten.
void FakeWebViews::create_impl(platform::WebViewSpec spec) {
    std::lock_guard l(m_mutex);
    maybe_fail("create");
    m_calls.push_back("create " + spec.label);
    View v;
    v.x = spec.bounds.x;
    v.y = spec.bounds.y;
    v.width = spec.bounds.width;
    v.height = spec.bounds.height;
    v.url = spec.url;
    auto label = spec.label;
    v.spec = std::move(spec);
    m_views[label] = std::move(v);
}

// "shell" is answered from has_shell alone, never from the map.
bool FakeWebViews::exists_impl(const std::string& label) {
    return on_main([&] {
        std::lock_guard l(m_mutex);
        return label == "shell" ? has_shell : m_views.count(label) > 0;
    });
}

// Only views in the map are listed, so "shell" appears only if something was created under that
// label.
std::vector<std::string> FakeWebViews::labels_impl() {
    return on_main([&] {
        std::lock_guard l(m_mutex);
        std::vector<std::string> out;
        for (auto& [label, _] : m_views) out.push_back(label);
        return out;
    });
}

// An unknown label throws from find before the call is recorded.
void FakeWebViews::close_impl(const std::string& label) {
    std::lock_guard l(m_mutex);
    maybe_fail("close");
    find(label);
    m_calls.push_back("close " + label);
    m_views.erase(label);
}

// Shared by the single calls and by Placement; the caller holds m_mutex. Numbers go through
// std::to_string, so a call is recorded like "position a 10.000000 0.000000".
void FakeWebViews::move(const std::string& label, double x, double y) {
    maybe_fail("position");
    auto& v = find(label);
    v.x = x;
    v.y = y;
    m_calls.push_back("position " + label + " " + std::to_string(x) + " " + std::to_string(y));
}

void FakeWebViews::resize(const std::string& label, double width, double height) {
    maybe_fail("size");
    auto& v = find(label);
    v.width = width;
    v.height = height;
    m_calls.push_back("size " + label + " " + std::to_string(width) + " " + std::to_string(height));
}

void FakeWebViews::set_visible(const std::string& label, bool visible) {
    maybe_fail(visible ? "show" : "hide");
    find(label).visible = visible;
    m_calls.push_back((visible ? "show " : "hide ") + label);
}

// The shell's size is whatever shell_size holds; a view's is its logical size times scale, cut
// toward zero, e.g. width 201 at scale 1.5 gives 301.
platform::PhysicalSize FakeWebViews::size_of(const std::string& label) {
    maybe_fail("physical_size");
    if (label == "shell") {
        if (!has_shell) throw Error("webview `shell` not found");
        return shell_size;
    }
    auto& v = find(label);
    return {static_cast<uint32_t>(v.width * scale), static_cast<uint32_t>(v.height * scale)};
}

// Kept apart from scale_factor_impl so a placement, already under the lock, can use it.
double FakeWebViews::scale_locked() {
    maybe_fail("scale");
    return scale;
}

void FakeWebViews::set_position_impl(const std::string& label, double x, double y) {
    on_main([&] {
        std::lock_guard l(m_mutex);
        move(label, x, y);
    });
}

void FakeWebViews::set_size_impl(const std::string& label, double width, double height) {
    on_main([&] {
        std::lock_guard l(m_mutex);
        resize(label, width, height);
    });
}

void FakeWebViews::set_visible_impl(const std::string& label, bool visible) {
    on_main([&] {
        std::lock_guard l(m_mutex);
        set_visible(label, visible);
    });
}

platform::PhysicalSize FakeWebViews::physical_size_impl(const std::string& label) {
    return on_main([&] {
        std::lock_guard l(m_mutex);
        return size_of(label);
    });
}

double FakeWebViews::scale_factor_impl() {
    return on_main([&] {
        std::lock_guard l(m_mutex);
        return scale_locked();
    });
}

// The steps of a placement, each as the single call of its kind records and fails it.
class FakeWebViews::Placement : public PlacementTarget {
public:
    // Every step goes straight to the helpers that expect m_mutex held, so a Placement may only be
    // used under the lock, as place_impl does.
    explicit Placement(FakeWebViews& views) : m_views(views) {}
    bool has_shell() override { return m_views.has_shell; }
    double scale() override { return m_views.scale_locked(); }
    // Goes through size_of, so fail_next "physical_size" or a missing shell also fails a
    // placement.
    uint32_t shell_physical_height() override { return m_views.size_of("shell").height; }
    // Reads the map directly: no failure kind applies, and "shell" counts only if it is in the
    // map.
    bool has(const std::string& label) override { return m_views.m_views.count(label) > 0; }
    void move(const std::string& label, double x, double y) override { m_views.move(label, x, y); }
    void resize(const std::string& label, double w, double h) override { m_views.resize(label, w, h); }
    void set_visible(const std::string& label, bool visible) override { m_views.set_visible(label, visible); }

private:
    FakeWebViews& m_views;
};

// "place" is recorded before the steps, so a placement that fails partway leaves "place" followed
// by only the steps made before the failure.
void FakeWebViews::place_impl(const platform::PlacementRequest& request) {
    on_main([&] {
        std::lock_guard l(m_mutex);
        m_calls.push_back("place");
        Placement target(*this);
        run_placement(request, target);
    });
}

void FakeWebViews::load_url_impl(const std::string& label, const std::string& url) {
    std::lock_guard l(m_mutex);
    maybe_fail("load");
    find(label).url = url;
    m_calls.push_back("load " + label + " " + url);
}

void FakeWebViews::load_html_impl(const std::string& label, const std::string& html, const std::string& address) {
    std::lock_guard l(m_mutex);
    maybe_fail("load_html");
    auto& v = find(label);
    v.html = html;
    v.url = address;
    m_calls.push_back("html " + label + " " + address);
}

void FakeWebViews::reload_impl(const std::string& label) {
    std::lock_guard l(m_mutex);
    maybe_fail("reload");
    find(label).reloads++;
    m_calls.push_back("reload " + label);
}

// The answer is the history flag, the same for any existing view.
bool FakeWebViews::go_back_impl(const std::string& label) {
    std::lock_guard l(m_mutex);
    maybe_fail("go_back");
    find(label);
    m_calls.push_back("back " + label);
    return history;
}

// An empty filter is recorded as "none".
void FakeWebViews::set_content_filter_impl(const std::string& label, const std::optional<std::string>& filter_id) {
    std::lock_guard l(m_mutex);
    maybe_fail("set_content_filter");
    find(label).spec.content_filter = filter_id;
    m_calls.push_back("filter " + label + " " + filter_id.value_or("none"));
}

std::string FakeWebViews::current_url_impl(const std::string& label) {
    std::lock_guard l(m_mutex);
    maybe_fail("current_url");
    return find(label).url;
}

void FakeWebViews::open_devtools_impl(const std::string& label) {
    std::lock_guard l(m_mutex);
    find(label).devtools = true;
    m_calls.push_back("devtools " + label);
}

void FakeWebViews::evaluate_impl(const std::string& label, const std::string& script) {
    std::lock_guard l(m_mutex);
    maybe_fail("evaluate");
    find(label).scripts.push_back(script);
    m_calls.push_back("evaluate " + label + " " + script);
}

// A hook, when set, takes the whole call, so neither fail_next nor the script record applies.
bool FakeWebViews::evaluate_async_impl(const std::string& label, std::string script, EvaluateDone done,
                                       const std::string& world) {
    if (on_evaluate_async) return on_evaluate_async(label, std::move(script), std::move(done), world);
    return record_async("evaluate_async", label, std::move(script), std::move(done));
}

bool FakeWebViews::call_async_impl(const std::string& label, ScriptCall call, EvaluateDone done,
                                   const std::string& world) {
    if (on_call_async) return on_call_async(label, std::move(call), std::move(done), world);
    return record_async("call_async", label, std::move(call.body), std::move(done));
}

// done gets evaluate_answer after the lock is released, before this returns true.
bool FakeWebViews::record_async(const std::string& kind, const std::string& label, std::string script,
                                EvaluateDone done) {
    std::string answer;
    {
        std::lock_guard l(m_mutex);
        maybe_fail(kind);
        find(label).scripts.push_back(std::move(script));
        answer = evaluate_answer;
    }
    done(answer);
    return true;
}

// With snapshot_never_answers, done is never called; with no snapshot_answer it gets a Failure.
bool FakeWebViews::snapshot_jpeg_impl(const std::string& label, SnapshotDone done) {
    std::optional<std::vector<uint8_t>> answer;
    {
        std::lock_guard l(m_mutex);
        maybe_fail("snapshot");
        find(label);
        if (snapshot_never_answers) return true;
        answer = snapshot_answer;
    }
    if (answer) done(std::move(*answer));
    else done(Failure{"snapshot failed"});
    return true;
}

// Events carry no view label; the failure kind is "emit".
void FakeWebViews::emit_to_shell_impl(const std::string& event, const std::string& payload_json) {
    std::lock_guard l(m_mutex);
    maybe_fail("emit");
    m_events.push_back({event, payload_json});
}

// Unlike fail_next, fail is not cleared: every call throws until the test empties it.
void FakeNotifier::notify(const std::string& title, const std::string& body) {
    std::lock_guard l(mutex);
    if (!fail.empty()) throw Error(fail);
    shown.emplace_back(title, body);
}

void FakeBrowser::open_impl(const std::string& url) {
    std::lock_guard l(mutex);
    if (!fail.empty()) throw Error(fail);
    opened.push_back(url);
}

// A success also marks the id stored, so a later load of it succeeds; done runs outside the lock.
void FakeContentFilters::compile(const std::string&, const std::string& id, std::string, Done done) {
    std::string error;
    {
        std::lock_guard l(mutex);
        error = fail;
        if (error.empty()) {
            compiled.push_back(id);
            stored.insert(id);
        }
    }
    if (error.empty()) done({});
    else done(Failure{error});
}

void FakeContentFilters::load(const std::string&, const std::string& id, Done done) {
    std::string error;
    {
        std::lock_guard l(mutex);
        // fail wins first; otherwise the id must have been compiled earlier or not since removed.
        error = !fail.empty() ? fail : stored.count(id) ? "" : "no stored filter " + id;
        if (error.empty()) compiled.push_back(id);
    }
    if (error.empty()) done({});
    else done(Failure{error});
}

void FakeContentFilters::list(const std::string&, Listed done) {
    std::vector<std::string> ids;
    {
        std::lock_guard l(mutex);
        ids.assign(stored.begin(), stored.end());
    }
    done(std::move(ids));
}

// Removing an id that is not stored answers a Failure naming it.
void FakeContentFilters::remove(const std::string&, const std::string& id, Done done) {
    bool found;
    {
        std::lock_guard l(mutex);
        found = stored.erase(id) > 0;
    }
    if (found) done({});
    else done(Failure{"no stored filter " + id});
}

void FakeWindow::create_main_window(const platform::ShellSettings& s) {
    // Checked first, so a failure leaves created false and settings unchanged.
    if (!fail.empty()) throw Error(fail);
    created = true;
    settings = s;
}

// mkdtemp fills in the X's of templ with a new folder's name; the services point at fakes owned by
// this TestApp.
TestApp::TestApp(Config config) {
    char templ[] = "/tmp/tessaline-test.XXXXXX";
    m_dir = mkdtemp(templ);
    platform::Services services;
    services.main_thread = &main_thread;
    services.web_views = &web_views;
    services.window = &window;
    services.notifier = &notifier;
    services.browser = &browser;
    services.content_filters = &filters;
    m_app = std::make_unique<App>(std::move(config), Paths::at(m_dir), services, AppOptions{2});
    register_all_commands(m_app->commands());
}

TestApp::~TestApp() {
    // The App goes first: it holds pointers to these fakes and its paths lie inside m_dir; errors
    // from removing the folder are ignored.
    m_app.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

// An unknown name gives the dispatcher's not-found text as an error reply instead of throwing; the
// call runs on behalf of "shell".
CommandReply TestApp::call(const std::string& name, Json args) {
    const CommandEntry* entry = m_app->commands().find(name);
    if (!entry) return CommandReply::of_error(command_not_found_text(name));
    CommandRequest request;
    request.name = name;
    request.payload = std::move(args);
    request.webview_label = "shell";
    return run_command(*m_app, *entry, request);
}

}  // namespace tessaline::testing
