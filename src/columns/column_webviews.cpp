/*
 * Builds, rebuilds and restores the web views of the board's columns, each labelled "col-" plus
 * the column's id. A build checks the start address against the network's hosts. It assembles a
 * spec whose handlers share one navigation tracker and one allow list across page loads,
 * navigations, popups and the link probe, then creates the view off-screen. A rebuild closes the
 * old view, probe and popups first. A restore builds the missing views, removes the failing
 * columns from the board and saves it on the blocking pool.
 */
#include "columns/column_webviews.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "adblock/adblock.hpp"
#include "columns/column_popups.hpp"
#include "columns/column_recovery.hpp"
#include "columns/corkboard_store.hpp"
#include "columns/link_probe.hpp"
#include "columns/navigation_policy.hpp"
#include "columns/url.hpp"
#include "injection/column_init_script.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/encoding.hpp"
#include "lib/log.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {
namespace {

constexpr std::string_view column_prefix = "col-";

// The separator goes only between parts: {"a.com","b.com"} with " or " gives "a.com or b.com", and
// an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The column's start address, checked: https on one of the network's primary domains.
Url start_address(const ColumnConfig& column, const ColumnSite& site) {
    // A column address of only whitespace takes the site's default address instead.
    std::string text(trim_whitespace(column.url));
    if (text.empty()) text = trim_whitespace(site.default_url);
    Url url;
    try {
        url = parse_url(text);
    } catch (const Error& e) {
        throw Error(fmt::format("invalid URL `{}`: {}", text, e.what()));
    }
    if (url.scheme != "https") throw Error("column URLs must use https://");
    if (!url.host) throw Error("URL has no host");
    if (!host_matches_any(*url.host, site.hosts))
        throw Error(fmt::format("{} columns must point at {}", platform_info(column.platform).name, join(site.hosts, " or ")));
    return url;
}

// A profile name becomes a folder name, so only a plain name is taken.
bool is_plain_profile_name(const std::string& name) {
    // The separator set is built with an explicit length of 3 so that it also holds the NUL
    // character. Names starting with a dot are refused, which rules out "." and "..".
    return !name.empty() && name.front() != '.' && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Errors from hiding are swallowed, so a view that cannot be hidden does not undo the build that
// just succeeded.
void hide_quietly(AppServices& app, const std::string& label) {
    try {
        app.web_views().hide(label);
    } catch (const Error&) {
    }
}

}  // namespace

std::string column_label(const std::string& id) { return std::string(column_prefix) + id; }

platform::AppWindow& main_window(AppServices& app) {
    platform::AppWindow& window = app.window();
    if (!window.has_main_window()) throw Error("main window not found");
    return window;
}

void apply_profile(AppServices& app, platform::WebViewSpec& spec, const std::string& profile) {
    if (profile == "default") return;
    if (!is_plain_profile_name(profile))
        throw Error(fmt::format("invalid profile name `{}`: it must be a plain folder name", profile));
    fs::path dir = app.paths().local_data_dir() / "profiles" / profile;
    std::error_code ec;
    // The error_code overload reports failure without throwing. An existing folder is not an
    // error, so columns sharing a profile reuse one folder.
    fs::create_directories(dir, ec);
    if (ec) throw Error(fmt::format("cannot create the profile folder {}: {}", dir.string(), ec.message()));
    spec.data_dir = dir.string();
}

void close_column_windows(AppServices& app, const std::string& id) {
    close_link_probe(app, id);
    close_column_popups(app, id);
}

std::vector<std::string> column_webviews(AppServices& app) {
    std::vector<std::string> out;
    // rfind at position 0 only tests whether the label starts with "col-", so popup labels, which
    // start with "pop-", are left out.
    for (auto& label : app.web_views().labels())
        if (label.rfind(column_prefix, 0) == 0) out.push_back(label);
    return out;
}

std::string column_webview(AppServices& app, const std::string& id) {
    std::string label = column_label(id);
    if (!app.web_views().exists(label)) throw Error(fmt::format("column `{}` has no webview", id));
    return label;
}

ColumnSite column_site(AppServices& app, Platform platform) {
    auto& provider = app.state<CorkboardState>().site_provider;
    if (provider) return provider(platform);
    return catalogue_site(platform);
}

ColumnSite catalogue_site(Platform platform) {
    const PlatformInfo& info = platform_info(platform);
    return ColumnSite{info.default_url, info.hosts, navigation_allow_list(platform)};
}

std::string build_column_webview(AppServices& app, const ColumnConfig& column, const std::optional<std::string>& reopen) {
    ColumnSite site = column_site(app, column.platform);
    Url start = start_address(column, site);
    // The allow list moves into shared, read-only ownership because the navigation handler, the
    // popup handler and the link probe each keep a pointer to it.
    auto list = std::make_shared<const NavigationAllowList>(std::move(site.allow_list));

    std::string address = start.text;
    // A reopen address outside the allow list is dropped silently, and the checked start address
    // loads instead.
    if (reopen && is_navigation_allowed(*list, *reopen)) address = *reopen;

    RulesSnapshotPtr rules = current_rules(app);
    platform::WebViewSpec spec;
    spec.label = column_label(column.id);
    spec.url = address;
    spec.user_agent = user_agent_string(column.user_agent);
    spec.init_scripts = {column_init_script(*rules, platform_value(column.platform))};
    // Handlers run on the main thread only.
    auto navigations = std::make_shared<ColumnNavigations>();
    navigations->label = column_label(column.id);
    // The navigation tracker sees every load state, but the page is told only of started and
    // finished; committed returns before any event is built.
    spec.on_page_load = [&app, id = column.id, navigations](platform::PageLoadState state, const std::string& url) {
        follow_page_load(app, *navigations, state);
        if (state == platform::PageLoadState::committed) return;
        Json payload = Json::object();
        payload["id"] = id;
        payload["url"] = url;
        payload["state"] = state == platform::PageLoadState::started ? "started" : "finished";
        emit_event(app, page_load_event, payload);
    };
    // The process-end record sits in a shared pointer so every copy of the handler keeps one
    // last_ms between calls, which is how a second end within the window is noticed. Its address
    // starts as the address the view was built with.
    spec.on_process_ended = [&app, id = column.id,
                             ends = std::make_shared<ColumnProcessEnds>(ColumnProcessEnds{address, {}})](
                                platform::WebProcessEnd reason) { on_column_process_ended(app, id, reason, *ends); };
    // The profile must be applied before the link probe takes its settings, since the probe
    // receives spec.data_dir and would otherwise miss the profile's folder.
    apply_profile(app, spec, column.profile);
    give_link_probe(app, navigations, LinkProbeColumn{column.id, spec.user_agent, spec.data_dir, list});
    spec.on_navigation = [&app, list, navigations](const platform::NavigationRequest& request) {
        return on_column_navigation(app, *list, request, *navigations);
    };
    // Popups share the tracker's clicks object, so a popup can be matched to a click the user made
    // in the column's view.
    spec.on_popup = [&app, popups = PopupColumn{column.id, list, navigations->clicks}](
                        const platform::NavigationRequest& request) { return on_column_popup(app, popups, request); };
    spec.host = platform::WebViewHost::main_window;
    // An x of -10000 places the view far outside the window, so it is built out of sight.
    spec.bounds = {-10000, 0, 400, 600};
    create_filtered_view(app, std::move(spec));
    record_column_rules_version(app, column_label(column.id), rules->version);
    return column_label(column.id);
}

std::string recreate_column_webview(AppServices& app, const ColumnConfig& column, const std::optional<std::string>& reopen) {
    std::string label = column_label(column.id);
    // The old view is closed first because the new one takes the same label.
    if (app.web_views().exists(label)) app.web_views().close(label);
    close_column_windows(app, column.id);
    // This check comes after the old windows are closed, so a missing main window leaves the
    // column with no view and throws.
    main_window(app);
    build_column_webview(app, column, reopen);
    if (app.state<CorkboardState>().columns_hidden.load()) hide_quietly(app, label);
    return label;
}

void restore_column_webviews(AppServices& app) {
    std::vector<ColumnConfig> columns;
    try {
        main_window(app);
        columns = copy_corkboard(app).columns;
    } catch (const Error& e) {
        log::error(log::lib, "restoring columns failed: {}", e.what());
        return;
    }
    std::vector<ColumnConfig> dropped;
    for (auto& column : columns) {
        if (app.web_views().exists(column_label(column.id))) continue;
        try {
            std::string label = build_column_webview(app, column);
            if (app.state<CorkboardState>().columns_hidden.load()) hide_quietly(app, label);
        } catch (const Error& e) {
            log::error(log::columns, "dropping column {} ({}): {}", column.id, column.url, e.what());
            dropped.push_back(column);
        }
    }
    Corkboard board;
    try {
        // Each dropped entry goes, itself and not whatever shares its id; looked up again, as
        // a command may have moved the columns while the views were built. (The save turn this
        // waits for is held only over a write, never over a wait for this thread.)
        board = update_corkboard(app, [&](Corkboard& b) {
            for (auto& gone : dropped)
                if (auto it = std::find(b.columns.begin(), b.columns.end(), gone); it != b.columns.end())
                    b.columns.erase(it);
        });
    } catch (const Error& e) {
        log::error(log::lib, "restoring columns failed: {}", e.what());
        return;
    }
    // This runs on the main thread: the file is written, flushed and renamed on the pool.
    app.blocking_pool().post([&app, board = std::move(board)] {
        try {
            save_corkboard(app, board);
        } catch (const Error& e) {
            log::error(log::lib, "restoring columns failed: {}", e.what());
        }
    });
}

}  // namespace tessaline
