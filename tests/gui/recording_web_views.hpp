/*
 * RecordingWebViews wraps another WebViews and hands every call on to it, except
 * emit_to_shell_impl, which keeps each event name with its parsed JSON payload in a mutex-guarded
 * list that events() copies out. RecordingBrowser keeps the URLs it is asked to open in the same
 * way. A test installs these in place of the real views and browser, then reads back what the
 * program sent to the shell or tried to open.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "platform/desktop.hpp"
#include "platform/web_views.hpp"

namespace tessaline::testing {

// Passes every call to the real views and keeps the events meant for the shell.
class RecordingWebViews : public platform::WebViews {
public:
    // Only a reference is kept, so the wrapped views must outlive this object.
    explicit RecordingWebViews(platform::WebViews& inner) : m_inner(inner) {}
    // Answers a copy taken under the lock, so a test can read it while other threads are still
    // recording events.
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard l(m_mutex);
        return m_events;
    }

protected:
    void place_impl(const platform::PlacementRequest& request) override { m_inner.place(request); }
    void create_impl(platform::WebViewSpec spec) override { m_inner.create(std::move(spec)); }
    bool exists_impl(const std::string& label) override { return m_inner.exists(label); }
    std::vector<std::string> labels_impl() override { return m_inner.labels(); }
    void close_impl(const std::string& label) override { m_inner.close(label); }
    void set_position_impl(const std::string& l, double x, double y) override { m_inner.set_position(l, x, y); }
    void set_size_impl(const std::string& l, double w, double h) override { m_inner.set_size(l, w, h); }
    // The inner views get one visibility flag as two calls: true becomes show and false becomes
    // hide.
    void set_visible_impl(const std::string& l, bool v) override { v ? m_inner.show(l) : m_inner.hide(l); }
    platform::PhysicalSize physical_size_impl(const std::string& l) override { return m_inner.physical_size(l); }
    double scale_factor_impl() override { return m_inner.scale_factor(); }
    void load_url_impl(const std::string& l, const std::string& url) override { m_inner.load_url(l, url); }
    void load_html_impl(const std::string& l, const std::string& html, const std::string& address) override {
        m_inner.load_html(l, html, address);
    }
    void reload_impl(const std::string& l) override { m_inner.reload(l); }
    bool go_back_impl(const std::string& l) override { return m_inner.go_back(l); }
    std::string current_url_impl(const std::string& l) override { return m_inner.current_url(l); }
    void open_devtools_impl(const std::string& l) override { m_inner.open_devtools(l); }
    void evaluate_impl(const std::string& l, const std::string& s) override { m_inner.evaluate(l, s); }
    bool evaluate_async_impl(const std::string& l, std::string s, EvaluateDone done, const std::string& world) override {
        return m_inner.evaluate_async(l, std::move(s), std::move(done), world);
    }
    bool call_async_impl(const std::string& l, ScriptCall call, EvaluateDone done, const std::string& world) override {
        return m_inner.call_async(l, std::move(call), std::move(done), world);
    }
    bool snapshot_jpeg_impl(const std::string& l, SnapshotDone done) override {
        return m_inner.snapshot_jpeg(l, std::move(done));
    }
    void set_content_filter_impl(const std::string& l, const std::optional<std::string>& filter) override {
        m_inner.set_content_filter(l, filter);
    }
    // Nothing is forwarded here, so the real shell never receives these events; they are only
    // recorded for the test.
    void emit_to_shell_impl(const std::string& event, const std::string& payload) override {
        std::lock_guard l(m_mutex);
        m_events.emplace_back(event, Json::parse(payload));
    }

private:
    platform::WebViews& m_inner;
    // Guards m_events, because emits and reads of events() can come from different threads.
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

// Records each URL the program asks to open in a browser, in the order asked, and opens nothing.
class RecordingBrowser : public platform::BrowserLauncher {
public:
    std::vector<std::string> opened() {
        std::lock_guard l(m_mutex);
        return m_opened;
    }

protected:
    void open_impl(const std::string& url) override {
        std::lock_guard l(m_mutex);
        m_opened.push_back(url);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

}  // namespace tessaline::testing
