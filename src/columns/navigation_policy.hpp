#pragma once
#include <cstdint>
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

// What one column has opened in the default browser.
struct BrowserLaunches {
    std::optional<uint64_t> last_ms;  // AppServices::now_ms of the last launch
};
inline constexpr uint64_t browser_launch_interval_ms = 1000;

// The navigation handler of column web views: allowed addresses load; a refused web address
// of the page itself opens in the default browser when the user's own action led to it, at most
// once a second per column; anything else is dropped.
bool on_column_navigation(AppServices& app, const NavigationAllowList& list, const platform::NavigationRequest& request,
                          BrowserLaunches& launches);

}  // namespace tessaline
