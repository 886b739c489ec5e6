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
    std::weak_ptr<ColumnNavigations> navigations;  // the column view's, while that view lives
    std::shared_ptr<ColumnClicks> clicks;          // what the column's clicks have used
    std::string url;                               // what the user clicked
    uint64_t action = 0;                           // the user's click
    bool decided = false;                          // its click is answered: it loads and opens nothing more
    bool answered = false;                         // the network answered: a page came in
    // Main-frame navigations and load events so far: a rest that began at an older count is over.
    uint64_t steps = 0;
};

namespace {

using Probes = std::map<std::string, std::shared_ptr<LinkProbe>>;

Probes& probes(AppServices& app) { return app.state<CorkboardState>().link_probes; }

// How a try ends: its view closes, and the click goes on in the column or the browser, or not at all.
enum class HandBack { none, load_in_column, open_clicked };

// Ends the probe (held here: its entry in the map goes), when it is still its column's own. On the
// main thread, never inside a handler of the probe's view (the engine is using the view there).
void end_probe(AppServices& app, std::shared_ptr<LinkProbe> probe, HandBack how = HandBack::none,
               const char* why = "") {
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
    if (how == HandBack::none) return;
    // The column's view that took the click: a rebuilt or removed column has none of this.
    auto column = probe->navigations.lock();
    if (!column) return;
    if (how == HandBack::open_clicked) {
        log::debug(log::columns, "{} opens outside: {}", probe->url, why);
        open_for_action(app, *probe->clicks, probe->url, probe->action);
        return;
    }
    log::debug(log::columns, "{} loads {} itself: {}", column->label, probe->url, why);
    // As the user's click: its page may still forward, however late the network answers.
    follow_click(*column, probe->action);
    try {
        app.web_views().load_url(column->label, probe->url);
    } catch (const Error& e) {
        log::debug(log::columns, "{} is gone: {}", column->label, e.what());
    }
}

// The same from a handler of the probe's view: later, on the main thread.
void end_probe_later(AppServices& app, const std::weak_ptr<LinkProbe>& weak, HandBack how = HandBack::none,
                     const char* why = "") {
    app.main_thread().post([&app, weak, how, why] {
        if (auto probe = weak.lock()) end_probe(app, probe, how, why);
    });
}

// The probe while it lives and has not decided; else nullptr.
std::shared_ptr<LinkProbe> undecided(const std::weak_ptr<LinkProbe>& weak) {
    auto probe = weak.lock();
    return probe && !probe->decided ? probe : nullptr;
}

// The probe's page has decided nothing and cannot go on: its click goes elsewhere.
void give_up(AppServices& app, const std::weak_ptr<LinkProbe>& weak, HandBack how, const char* why) {
    if (auto p = undecided(weak)) {
        p->decided = true;
        end_probe_later(app, p, how, why);
    }
}

// The navigation handler of the probe's view. Its page is the network's, and the click only led
// it there: it may load what the column's list allows, and the first web address of the page
// itself that the list refuses is where the click leads. The probe loads no frames, so that is
// known before anything is requested. It goes to the browser as the click's one launch;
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
    open_for_action(app, *probe->clicks, request.url, probe->action);
    end_probe_later(app, probe);
    return false;
}

// A finished load that nothing follows for a while is the page the click opens; one that has
// come in and leads nowhere in a while is shown to the user in the column.
void on_probe_page_load(AppServices& app, const std::weak_ptr<LinkProbe>& weak, platform::PageLoadState state) {
    auto probe = undecided(weak);
    if (!probe) return;
    uint64_t step = ++probe->steps;
    if (state == platform::PageLoadState::committed && !std::exchange(probe->answered, true)) {
        app.main_thread().post_after(std::chrono::milliseconds(click_forward_window_ms), [&app, weak] {
            if (auto p = undecided(weak)) end_probe(app, p, HandBack::load_in_column, "it led nowhere in time");
        });
    }
    if (state != platform::PageLoadState::finished) return;
    app.main_thread().post_after(std::chrono::milliseconds(link_probe_settle_ms), [&app, weak, step] {
        if (auto p = undecided(weak); p && p->steps == step)
            end_probe(app, p, HandBack::load_in_column, "its page stays on the network");
    });
}

// The page the click would open, as a column's view would load it, but out of sight, with
// nothing of the column's own scripts and no frames.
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
    // The browser shows the user what went wrong, and the column stays where the user was.
    spec.on_load_failed = [&app, weak](const std::string&, const std::string&) {
        give_up(app, weak, HandBack::open_clicked, "its page failed to load");
    };
    spec.on_process_ended = [&app, weak](platform::WebProcessEnd) {
        give_up(app, weak, HandBack::open_clicked, "its web process ended");
    };
    spec.file_chooser = false;
    spec.frames = false;
    spec.host = platform::WebViewHost::offscreen;
    spec.bounds = {0, 0, 400, 600};
    // A forward by timer must run on time, seen or not.
    spec.throttle_hidden_timers = false;
    apply_adblock(app, spec);
    return spec;
}

void start_link_probe(AppServices& app, LinkProbeColumn column, const std::shared_ptr<ColumnNavigations>& navigations,
                      std::string url, uint64_t action) {
    auto& all = probes(app);
    if (auto it = all.find(column.id); it != all.end()) end_probe(app, it->second);
    auto probe = std::make_shared<LinkProbe>(
        LinkProbe{std::move(column), navigations, navigations->clicks, std::move(url), action});
    std::weak_ptr<LinkProbe> weak = probe;
    all[probe->column.id] = probe;
    try {
        app.web_views().create(probe_spec(app, *probe, weak));
    } catch (const Error& e) {
        log::warn(log::columns, "{} cannot be tried out of sight: {}", probe->url, e.what());
        end_probe(app, probe, HandBack::load_in_column, "it could not be tried out of sight");
        return;
    }
    // However slow the network, its forward is decided here, where nothing outside is requested;
    // one that never answers leaves the clicked address to the browser.
    app.main_thread().post_after(std::chrono::milliseconds(link_probe_answer_ms), [&app, weak] {
        if (auto p = undecided(weak); p && !p->answered)
            end_probe(app, p, HandBack::open_clicked, "its network did not answer");
    });
}

}  // namespace

std::string link_probe_label(const std::string& column_id) { return "link-" + column_id; }

void give_link_probe(AppServices& app, const std::shared_ptr<ColumnNavigations>& navigations, LinkProbeColumn column) {
    // The column's own handlers hold its navigations: these hooks, which it holds too, only
    // refer to them.
    std::weak_ptr<ColumnNavigations> weak = navigations;
    std::string id = column.id;
    navigations->open_new_window = [&app, weak, column = std::move(column)](const std::string& url, uint64_t action) {
        // Later, on the main thread: the engine is still deciding the column's navigation.
        app.main_thread().post([&app, weak, column, url, action] {
            if (auto navigations = weak.lock()) start_link_probe(app, column, navigations, url, action);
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
