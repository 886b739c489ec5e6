#include "columns/column_popups.hpp"

#include <fmt/format.h>

#include "columns/corkboard_state.hpp"
#include "lib/log.hpp"
#include "platform/app_services.hpp"

namespace tessaline {
namespace {

// The labels of each column's open popups, by column id. Main thread only.
std::map<std::string, std::set<std::string>>& open_popups(AppServices& app) {
    return app.state<CorkboardState>().popups;
}

void forget(AppServices& app, const std::string& column_id, const std::string& label) {
    auto& all = open_popups(app);
    auto it = all.find(column_id);
    if (it == all.end()) return;
    it->second.erase(label);
    if (it->second.empty()) all.erase(it);
}

void close_popup(AppServices& app, const std::string& column_id, const std::string& label) {
    forget(app, column_id, label);
    try {
        if (app.web_views().exists(label)) app.web_views().close(label);
    } catch (const Error& e) {
        log::debug(log::columns, "{} was gone: {}", label, e.what());
    }
}

platform::WebViewSpec popup_spec(AppServices& app, const PopupColumn& column, uint64_t action) {
    platform::WebViewSpec spec;
    spec.label = popup_label(column.id, ++app.state<CorkboardState>().popups_made);
    spec.host = platform::WebViewHost::popup_window;
    auto navigations = std::make_shared<ColumnNavigations>();
    navigations->label = spec.label;
    navigations->clicks = column.clicks;
    // The popup's first page is the click's: a forward from it opens as the click's launch.
    follow_click(*navigations, action);
    auto shown = std::make_shared<bool>(false);
    // Once its address has gone to the browser, a popup that has nothing else to show goes.
    navigations->leave_forward = [&app, id = column.id, label = spec.label, shown](bool committed) {
        app.main_thread().post([&app, id, label, shown, committed] {
            try {
                if (committed ? app.web_views().go_back(label) : *shown) return;
            } catch (const Error&) {
            }
            close_popup(app, id, label);
        });
    };
    // Handlers run on the main thread only.
    spec.on_navigation = [&app, list = column.list, navigations](const platform::NavigationRequest& request) {
        return on_column_navigation(app, *list, request, *navigations);
    };
    spec.on_page_load = [&app, navigations, shown](platform::PageLoadState state, const std::string&) {
        if (state == platform::PageLoadState::committed) *shown = true;
        follow_page_load(app, *navigations, state);
    };
    spec.on_popup = [&app, column](const platform::NavigationRequest& request) {
        return on_column_popup(app, column, request);
    };
    spec.on_closed = [&app, id = column.id, label = spec.label] { forget(app, id, label); };
    // It shares the column's web process: the column loads its page again, the popup is over.
    spec.on_process_ended = [&app, id = column.id, label = spec.label](platform::WebProcessEnd) {
        app.main_thread().post([&app, id, label] { close_popup(app, id, label); });
    };
    open_popups(app)[column.id].insert(spec.label);
    return spec;
}

}  // namespace

std::string popup_label(const std::string& column_id, uint64_t number) {
    return fmt::format("pop-{}-{}", column_id, number);
}

std::optional<platform::WebViewSpec> on_column_popup(AppServices& app, const PopupColumn& column,
                                                     const platform::NavigationRequest& request) {
    // The page chooses the address and when to ask: a window opens only for the user's click, one
    // per click, and only on what the column's list allows; an outside address goes to the browser.
    uint64_t action = request.user_gesture ? request.user_action : 0;
    if (action == 0) {
        log::info(log::columns, "refused a window for {}: no user action opened it", request.url);
        return std::nullopt;
    }
    if (is_navigation_allowed(*column.list, request.url)) {
        if (column.clicks->popup_for == action) {
            log::info(log::columns, "refused a window for {}: this click opened one already", request.url);
            return std::nullopt;
        }
        column.clicks->popup_for = action;
        return popup_spec(app, column, action);
    }
    if (!is_web_address(request.url)) {
        log::debug(log::columns, "dropped a window for non-web address {}", request.url);
        return std::nullopt;
    }
    open_for_action(app, *column.clicks, request.url, action);
    return std::nullopt;
}

void close_column_popups(AppServices& app, const std::string& column_id) {
    app.main_thread().post([&app, column_id] {
        auto& all = open_popups(app);
        auto it = all.find(column_id);
        if (it == all.end()) return;
        std::set<std::string> labels = std::move(it->second);
        all.erase(it);
        for (const auto& label : labels) close_popup(app, column_id, label);
    });
}

}  // namespace tessaline
