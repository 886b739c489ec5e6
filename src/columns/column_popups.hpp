#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "columns/navigation_policy.hpp"
#include "platform/web_views.hpp"

namespace tessaline {

class AppServices;

// A network's page opens a window of its own with `window.open` from the user's click: the
// networks' "Sign in with Google" and "Sign in with Apple" flows finish in such a popup, which
// posts the login to its opener and closes itself. A popup on an address the column's list allows
// is a window of the program's own over the main window, with the column's profile (its cookies
// are the column's login), user agent and filter, and none of the column's scripts; its own
// navigations follow the column's list. A popup of an outside address opens in the browser
// instead, as the click's one launch. One popup per click, and none without one.

// "pop-" + the column's id + "-" + a number that no other popup of the program had.
std::string popup_label(const std::string& column_id, uint64_t number);

// What a column's popups are made with.
struct PopupColumn {
    std::string id;
    std::shared_ptr<const NavigationAllowList> list;
    std::shared_ptr<ColumnClicks> clicks;  // the column's, shared with its view and its probe
};

// The answer to a page's `window.open` in the column's view or one of its popups: the popup's
// view, or nothing (refused, or opened in the browser). Main thread.
std::optional<platform::WebViewSpec> on_column_popup(AppServices& app, const PopupColumn& column,
                                                     const platform::NavigationRequest& request);

// Closes every popup of the column. From any thread; the work is queued for the main thread.
void close_column_popups(AppServices& app, const std::string& column_id);

}  // namespace tessaline
