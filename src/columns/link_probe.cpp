#include "columns/link_probe.hpp"

#include <chrono>
#include <utility>

#include "adblock/adblock.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/log.hpp"
#include "platform/app_services.hpp"

namespace tessaline {

// One click's try. The column's state owns it; the views, handlers and timers that reach for it
// hold it weakly, so nothing of it outlives the App.
struct LinkProbe {
    LinkProbeColumn column;
    std::shared_ptr<ColumnNavigations> navigations;
    std::string url;  // what the user clicked
    uint64_t click_ms = 0;
    bool decided = false;  // its click is answered: it loads and opens nothing more
    // Main-frame navigations and load events so far: a rest that began at an older count is over.
    uint64_t steps = 0;
};

namespace {

using Probes = std::map<std::string, std::shared_ptr<LinkProbe>>;

Probes& probes(AppServices& app) { return app.state<CorkboardState>().link_probes; }

// Ends the probe (held here: its entry in the map goes), when it is still its column's own: its
// view closes, and with `hand_back` the column loads the clicked address itself, as at the click,
// and says why in the log. On the main thread, never inside a handler of the probe's view (the
// engine is using the view there).
void end_probe(AppServices& app, std::shared_ptr<LinkProbe> probe, const char* hand_back = nullptr) {
    auto& all = probes(app);
    auto it = all.find(probe->column.id);
    if (it == all.end() || it->second != probe) return;
    all.erase(it);
    probe->decided = true;
    const std::string label = link_probe_label(probe->column.id);
    try {
        app.web_views().close(label);
    } catch (const Error& e) {
        log::debug(log::columns, "{} was gone: {}", label, e.what());
    }
    if (!hand_back) return;
    ColumnNavigations& column = *probe->navigations;
    log::debug(log::columns, "{} loads {} itself: {}", column.label, probe->url, hand_back);
    // Its page may still forward within the click's time, as one the column loaded at the click.
    column.click_ms = probe->click_ms;
    try {
        app.web_views().load_url(column.label, probe->url);
    } catch (const Error& e) {
        log::debug(log::columns, "{} is gone: {}", column.label, e.what());
    }
}

// The same from a handler of the probe's view: later, on the main thread.
void end_probe_later(AppServices& app, const std::weak_ptr<LinkProbe>& weak, const char* hand_back = nullptr) {
    app.main_thread().post([&app, weak, hand_back] {
        if (auto probe = weak.lock()) end_probe(app, probe, hand_back);
    });
}

// The probe while it lives and has not decided; else nullptr.
std::shared_ptr<LinkProbe> undecided(const std::weak_ptr<LinkProbe>& weak) {
    auto probe = weak.lock();
    return probe && !probe->decided ? probe : nullptr;
}

// The navigation handler of the probe's view. Its page is the network's, and the click only led
// it there: it may load what the column's list allows, and the first web address of the page
// itself that the list refuses is where the click leads. That one goes to the browser as the
// click's one launch (`open_for_click` holds it to the click's time and the column's second);
// nothing else the page asks for opens anything.
bool on_probe_navigation(AppServices& app, const std::weak_ptr<LinkProbe>& weak,
                         const platform::NavigationRequest& request) {
    auto probe = undecided(weak);
    if (!probe) return false;
    if (is_navigation_allowed(*probe->column.list, request.url)) {
        if (request.main_frame) ++probe->steps;
        return true;
    }
    if (!is_web_address(request.url) || !request.main_frame) {
        log::debug(log::columns, "dropped non-web navigation to {}", request.url);
        return false;
    }
    probe->decided = true;
    open_for_click(app, *probe->navigations, request.url, probe->click_ms);
    end_probe_later(app, probe);
    return false;
}

// A finished load that nothing follows for a while is the page the click opens.
void on_probe_page_load(AppServices& app, const std::weak_ptr<LinkProbe>& weak, platform::PageLoadState state) {
    auto probe = undecided(weak);
    if (!probe) return;
    uint64_t step = ++probe->steps;
    if (state != platform::PageLoadState::finished) return;
    app.main_thread().post_after(std::chrono::milliseconds(link_probe_settle_ms), [&app, weak, step] {
        if (auto p = undecided(weak); p && p->steps == step) end_probe(app, p, "its page stays on the network");
    });
}

// The page the click would open, as a column's view would load it, but out of sight and with
// nothing of the column's own scripts.
platform::WebViewSpec probe_spec(AppServices& app, const LinkProbe& probe, const std::weak_ptr<LinkProbe>& weak) {
    platform::WebViewSpec spec;
    spec.label = link_probe_label(probe.column.id);
    spec.url = probe.url;
    spec.user_agent = probe.column.user_agent;
    spec.data_dir = probe.column.data_dir;
    // Handlers run on the main thread only.
    spec.on_navigation = [&app, weak](const platform::NavigationRequest& request) {
        return on_probe_navigation(app, weak, request);
    };
    spec.on_page_load = [&app, weak](platform::PageLoadState state, const std::string&) {
        on_probe_page_load(app, weak, state);
    };
    // The column shows the user what went wrong, as it would have at the click.
    spec.on_load_failed = [&app, weak](const std::string&, const std::string&) {
        if (auto p = undecided(weak)) {
            p->decided = true;
            end_probe_later(app, p, "its page failed to load");
        }
    };
    spec.on_process_ended = [&app, weak](platform::WebProcessEnd) {
        if (auto p = undecided(weak)) {
            p->decided = true;
            end_probe_later(app, p, "its web process ended");
        }
    };
    spec.file_chooser = false;
    spec.host = platform::WebViewHost::offscreen;
    spec.bounds = {0, 0, 400, 600};
    // A forward by timer must run on time, seen or not.
    spec.throttle_hidden_timers = false;
    apply_adblock(app, spec);
    return spec;
}

void start_link_probe(AppServices& app, LinkProbeColumn column, std::shared_ptr<ColumnNavigations> navigations,
                      std::string url, uint64_t click_ms) {
    auto& all = probes(app);
    if (auto it = all.find(column.id); it != all.end()) end_probe(app, it->second);
    auto probe =
        std::make_shared<LinkProbe>(LinkProbe{std::move(column), std::move(navigations), std::move(url), click_ms});
    std::weak_ptr<LinkProbe> weak = probe;
    all[probe->column.id] = probe;
    try {
        app.web_views().create(probe_spec(app, *probe, weak));
    } catch (const Error& e) {
        log::warn(log::columns, "{} cannot be tried out of sight: {}", probe->url, e.what());
        end_probe(app, probe, "it could not be tried out of sight");
        return;
    }
    app.main_thread().post_after(std::chrono::milliseconds(click_forward_window_ms), [&app, weak] {
        if (auto p = undecided(weak)) end_probe(app, p, "it led nowhere in time");
    });
}

}  // namespace

std::string link_probe_label(const std::string& column_id) { return "link-" + column_id; }

void give_link_probe(AppServices& app, const std::shared_ptr<ColumnNavigations>& navigations, LinkProbeColumn column) {
    // The column's own handlers hold its navigations: these hooks, which it holds too, only
    // refer to them.
    std::weak_ptr<ColumnNavigations> weak = navigations;
    std::string id = column.id;
    navigations->open_new_window = [&app, weak, column = std::move(column)](const std::string& url, uint64_t click_ms) {
        // Later, on the main thread: the engine is still deciding the column's navigation.
        app.main_thread().post([&app, weak, column, url, click_ms] {
            if (auto navigations = weak.lock()) start_link_probe(app, column, navigations, url, click_ms);
        });
    };
    navigations->clicked_again = [&app, id] { close_link_probe(app, id); };
}

void close_link_probe(AppServices& app, const std::string& column_id) {
    app.main_thread().post([&app, column_id] {
        auto& all = probes(app);
        if (auto it = all.find(column_id); it != all.end()) end_probe(app, it->second);
    });
}

}  // namespace tessaline
