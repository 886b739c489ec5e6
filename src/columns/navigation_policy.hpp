#pragma once
#include <cstdint>
#include <functional>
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

// What one column's navigations have led to lately: its last launch of the default browser,
// and the user's last click that loaded a page of the network's own.
struct ColumnNavigations {
    std::string label;                       // the column's web view
    std::optional<uint64_t> last_launch_ms;  // AppServices::now_ms of the last launch
    // When the user's click led to a page on the allow list; cleared once a launch answers it
    // or `open_new_window` takes it.
    std::optional<uint64_t> click_ms;
    // Takes the user's click on a link that opens a new window on an allowed web address, with
    // the click's time: the column's view leaves it alone, and its page stays as the user left
    // it. Unset: the view loads it.
    std::function<void(const std::string& url, uint64_t click_ms)> open_new_window;
    // The user's click loads a page in the column or opens one outside: the click that
    // `open_new_window` took before is over.
    std::function<void()> clicked_again;
};
inline constexpr uint64_t browser_launch_interval_ms = 1000;
// How long after a click the pages it loaded may still hand the column's browser launch on: the
// networks send links out through pages of their own that forward by script or meta refresh,
// and the forward is judged when the outside site answers.
inline constexpr uint64_t click_forward_window_ms = 10000;

// True for an address that parses, on the http or https scheme.
bool is_web_address(std::string_view address);
// True when `now` is less than `window` ms after `since`; a clock set back is not.
bool is_within(std::optional<uint64_t> since, uint64_t now, uint64_t window);

// The navigation handler of column web views: allowed addresses load; a refused web address of
// the page itself opens in the default browser when the user's own action led to it, directly
// or through a page of the network's own that the click loaded and that forwarded within
// `click_forward_window_ms`; at most one launch per click and one a second per column. After a
// forward the column goes back to the page the user clicked in. A click that asks for a new
// window on an allowed web address goes to `open_new_window` when it is set. Anything else is
// dropped.
bool on_column_navigation(AppServices& app, const NavigationAllowList& list, const platform::NavigationRequest& request,
                          ColumnNavigations& navigations);

// Opens `url`, a refused web address that the user's click at `click_ms` led to, in the default
// browser, unless the click is older than `click_forward_window_ms` or the column opened another
// address less than a second ago (each refusal logged).
void open_for_click(AppServices& app, ColumnNavigations& navigations, const std::string& url, uint64_t click_ms);

}  // namespace tessaline
