#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columns/catalogue.hpp"
#include "columns/url.hpp"
#include "platform/web_views.hpp"

namespace tessaline {

class AppServices;

// What a network's web views may load as a whole page.
struct NavigationAllowList {
    std::vector<std::string> hosts;         // primary domains, then the extra domains
    std::vector<std::string> url_prefixes;  // whole address prefixes allowed whatever their host
};

NavigationAllowList navigation_allow_list(Platform platform);

// True when `host` is `domain` or one of its subdomains. Byte for byte: the host comes from
// the address parser, already in lower case.
bool host_matches(std::string_view host, std::string_view domain);
// True when `host` matches one of `domains`.
bool host_matches_any(std::string_view host, const std::vector<std::string>& domains);

bool is_navigation_allowed(const NavigationAllowList& list, const Url& url);
// The same for an address text; one that does not parse is refused.
bool is_navigation_allowed(const NavigationAllowList& list, std::string_view address);

// What the user's actions in one column (its view, its link probe and its popups) have used up:
// each press or key (platform::NavigationRequest::user_action) may open one address in the
// default browser and one popup.
struct ColumnClicks {
    std::optional<uint64_t> launched_for;  // the user action of the last launch
    std::string launched_url;
    std::optional<uint64_t> launched_ms;  // AppServices::now_ms of the last launch
    std::optional<uint64_t> popup_for;    // the user action of the last popup
};

// The user's click that a view is following: the page it loaded may still hand its address on
// to the browser as the click's one launch (a forwarding page's script or meta refresh, or the
// pages of the network's own that it goes through), until that page has rested.
struct ClickChain {
    uint64_t action = 0;
    std::optional<uint64_t> committed_ms;  // the chain's last document came in
    std::optional<uint64_t> finished_ms;   // and finished loading
};

// One view's navigations: a column's, or a popup's of that column.
struct ColumnNavigations {
    std::string label;  // the view's
    std::shared_ptr<ColumnClicks> clicks = std::make_shared<ColumnClicks>();
    std::optional<ClickChain> chain;
    // Takes the user's click on a link that opens a new window on an allowed web address, with
    // the user's action: the view leaves it alone, and its page stays as the user left it.
    // Unset: the view loads it.
    std::function<void(const std::string& url, uint64_t action)> open_new_window;
    // The user's click loads a page in the view or opens one outside: the click that
    // `open_new_window` took before is over.
    std::function<void()> clicked_again;
    // A forward of the page the click loaded has gone to the browser: the view leaves that page
    // (later, on the main thread; the engine is still deciding the navigation). `committed`: the
    // forwarding page had come into the view; false: only its request went (an HTTP redirect).
    // Unset: a view that shows the forwarding page goes back to the page the user clicked in.
    std::function<void(bool committed)> leave_forward;
};
inline constexpr uint64_t same_address_interval_ms = 1000;
// How long a page the click loaded may take, from its document's arrival, to hand the click's
// launch on; and how long after its load it may still do so (a meta refresh comes after it).
inline constexpr uint64_t click_forward_window_ms = 10000;
inline constexpr uint64_t click_settle_ms = 1000;

// True for an address that parses, on the http or https scheme.
bool is_web_address(std::string_view address);
// True when `now` is less than `window` ms after `since`; a clock set back is not.
bool is_within(std::optional<uint64_t> since, uint64_t now, uint64_t window);

// The navigation handler of column web views (and their popups): allowed addresses load; a
// refused web address of the page itself opens in the default browser when the user's own action
// led to it, directly or through the page that the click loaded (`ClickChain`); at most one launch
// per action, and the same address not twice within a second. After a forward the view leaves the
// forwarding page (`leave_forward`). A click that asks for a new window on an allowed web address
// goes to `open_new_window` when it is set. Anything else is dropped.
bool on_column_navigation(AppServices& app, const NavigationAllowList& list, const platform::NavigationRequest& request,
                          ColumnNavigations& navigations);

// Follows the view's page loads, for the click it follows.
void follow_page_load(AppServices& app, ColumnNavigations& navigations, platform::PageLoadState state);

// The view loads an address for the user's `action` (a click tried elsewhere first): what that
// load leads to counts as the click's.
void follow_click(ColumnNavigations& navigations, uint64_t action);

// Opens `url`, a refused web address that the user's `action` led to, in the default browser,
// unless no action led to it (0), the action opened another address already, or the column opened
// the same address less than a second ago (each refusal logged). True when it was handed on.
bool open_for_action(AppServices& app, ColumnClicks& clicks, const std::string& url, uint64_t action);

}  // namespace tessaline
