#include "columns/navigation_policy.hpp"

#include <utility>

#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/log.hpp"

namespace tessaline {
namespace {

const std::vector<std::string>& recaptcha_prefixes() {
    static const std::vector<std::string> prefixes = {
        "https://www.google.com/recaptcha/",
        "https://www.recaptcha.net/recaptcha/",
        "https://recaptcha.net/recaptcha/",
        "https://www.gstatic.com/recaptcha/",
    };
    return prefixes;
}

std::vector<std::string> extra_domains(Platform platform) {
    switch (platform) {
        case Platform::x:
            return {"t.co", "twimg.com", "accounts.google.com", "arkoselabs.com", "appleid.apple.com"};
        case Platform::threads: return {"instagram.com", "facebook.com", "accountscenter.instagram.com"};
        case Platform::facebook: return {"fbcdn.net", "fbsbx.com", "fb.me", "meta.com"};
        case Platform::linkedin:
            return {"licdn.com", "lnkd.in", "accounts.google.com", "perimeterx.net", "scorecardresearch.com"};
        case Platform::instagram:
            return {"facebook.com", "meta.com", "cdninstagram.com", "fbcdn.net", "fbsbx.com", "instagr.am"};
        case Platform::tiktok:
            return {"tiktokcdn.com",  "tiktokcdn-us.com", "tiktokcdn-eu.com", "tiktokv.com",  "tiktokw.us",
                    "ttwstatic.com", "byteoversea.com",  "ibyteimg.com",     "musical.ly",   "accounts.google.com"};
    }
    return {};
}

bool has_recaptcha(Platform platform) {
    return platform == Platform::threads || platform == Platform::facebook || platform == Platform::instagram ||
           platform == Platform::tiktok;
}

bool always_allowed_scheme(std::string_view scheme) {
    return scheme == "about" || scheme == "blob" || scheme == "data" || scheme == "javascript";
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

NavigationAllowList navigation_allow_list(Platform platform) {
    NavigationAllowList list;
    list.hosts = platform_info(platform).hosts;
    for (auto& d : extra_domains(platform)) list.hosts.push_back(std::move(d));
    if (has_recaptcha(platform)) list.url_prefixes = recaptcha_prefixes();
    return list;
}

bool host_matches(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
}

bool host_matches_any(std::string_view host, const std::vector<std::string>& domains) {
    for (auto& d : domains)
        if (host_matches(host, d)) return true;
    return false;
}

bool is_navigation_allowed(const NavigationAllowList& list, const Url& url) {
    if (always_allowed_scheme(url.scheme)) return true;
    if (!is_web_scheme(url.scheme)) return false;
    for (auto& prefix : list.url_prefixes)
        if (url.text.compare(0, prefix.size(), prefix) == 0) return true;
    return url.host && host_matches_any(*url.host, list.hosts);
}

bool is_navigation_allowed(const NavigationAllowList& list, std::string_view address) {
    // Pages build these addresses (data:, javascript:) freely; they never leave the page, so
    // they pass on their scheme alone, without the stricter parse that web addresses get.
    if (auto scheme = url_scheme(address); scheme && always_allowed_scheme(*scheme)) return true;
    try {
        return is_navigation_allowed(list, parse_url(address));
    } catch (const Error&) {
        return false;
    }
}

bool is_web_address(std::string_view address) {
    try {
        return is_web_scheme(parse_url(address).scheme);
    } catch (const Error&) {
        return false;
    }
}

bool is_within(std::optional<uint64_t> since, uint64_t now, uint64_t window) {
    return since && now >= *since && now - *since < window;
}

namespace {

// The view leaves the network's forwarding page, which would otherwise stay blank where the
// timeline was. Later, on the main thread: the engine is still deciding this navigation.
void leave_forward(AppServices& app, ColumnNavigations& navigations, bool committed) {
    if (navigations.leave_forward) return navigations.leave_forward(committed);
    // A redirect of the click's own request never came into the view.
    if (!committed) return;
    app.main_thread().post([&app, label = navigations.label] {
        try {
            app.web_views().go_back(label);
        } catch (const Error& e) {
            log::debug(log::columns, "{} stays on its page: {}", label, e.what());
        }
    });
}

void tell_clicked_again(ColumnNavigations& navigations) {
    if (navigations.clicked_again) navigations.clicked_again();
}

// The chain while the page it loaded may still hand the click on: before its document comes in
// (however slow the server), for a while after it did, and a moment after its load.
ClickChain* live_chain(ColumnNavigations& navigations, uint64_t now) {
    if (!navigations.chain) return nullptr;
    ClickChain& chain = *navigations.chain;
    bool live = chain.finished_ms    ? is_within(chain.finished_ms, now, click_settle_ms)
                : chain.committed_ms ? is_within(chain.committed_ms, now, click_forward_window_ms)
                                     : true;
    if (!live) navigations.chain.reset();
    return live ? &chain : nullptr;
}

void refuse_unasked(const std::string& url) {
    log::info(log::columns, "refused navigation to {}: no user action led to it", url);
}

}  // namespace

bool open_for_action(AppServices& app, ColumnClicks& clicks, const std::string& url, uint64_t action) {
    uint64_t now = app.now_ms();
    if (action == 0) {
        refuse_unasked(url);
        return false;
    }
    if (clicks.launched_for == action) {
        log::info(log::columns, "refused navigation to {}: this click opened {} already", url, clicks.launched_url);
        return false;
    }
    // A double-click on a link is one wish.
    if (url == clicks.launched_url && is_within(clicks.launched_ms, now, same_address_interval_ms)) {
        log::info(log::columns, "refused navigation to {}: this column opened it less than a second ago", url);
        return false;
    }
    clicks.launched_for = action;
    clicks.launched_url = url;
    clicks.launched_ms = now;
    try {
        app.browser().open(url);
    } catch (const std::exception& e) {
        log::warn(log::columns, "failed to open {} externally: {}", url, e.what());
    }
    return true;
}

void follow_click(ColumnNavigations& navigations, uint64_t action) { navigations.chain = ClickChain{action, {}, {}}; }

void follow_page_load(AppServices& app, ColumnNavigations& navigations, platform::PageLoadState state) {
    uint64_t now = app.now_ms();
    ClickChain* chain = live_chain(navigations, now);
    if (!chain) return;
    switch (state) {
        // A load the chain's page starts while it may still forward goes on with the click.
        case platform::PageLoadState::started: chain->finished_ms.reset(); break;
        case platform::PageLoadState::committed:
            chain->committed_ms = now;
            chain->finished_ms.reset();
            break;
        case platform::PageLoadState::finished: chain->finished_ms = now; break;
    }
}

bool on_column_navigation(AppServices& app, const NavigationAllowList& list, const platform::NavigationRequest& request,
                          ColumnNavigations& navigations) {
    // The network's page chooses these addresses: only what its own list allows loads in the
    // view, and only a parsed web address of the page itself goes to the user's browser, so an
    // embedded frame or a malformed address can never make the program open anything.
    bool clicked = request.main_frame && request.user_gesture && request.user_action != 0;
    if (is_navigation_allowed(list, request.url)) {
        if (!clicked) return true;
        // The networks' links out open a new window on a forwarding page of their own: loaded
        // here, it would take the place of the page the user is reading.
        if (request.new_window && navigations.open_new_window && is_web_address(request.url)) {
            navigations.chain.reset();
            navigations.open_new_window(request.url, request.user_action);
            return false;
        }
        tell_clicked_again(navigations);
        follow_click(navigations, request.user_action);
        return true;
    }
    if (!is_web_address(request.url) || !request.main_frame) {
        log::debug(log::columns, "dropped non-web navigation to {}", request.url);
        return false;
    }
    // The page cannot drive the desktop: a script or a timer opens nothing, unless it is the
    // page that the user's click loaded handing the click on; one action opens at most one
    // address.
    if (clicked) {
        tell_clicked_again(navigations);
        navigations.chain.reset();
        open_for_action(app, *navigations.clicks, request.url, request.user_action);
        return false;
    }
    ClickChain* chain = live_chain(navigations, app.now_ms());
    if (!chain) {
        refuse_unasked(request.url);
        return false;
    }
    ClickChain ended = *std::exchange(navigations.chain, std::nullopt);
    leave_forward(app, navigations, ended.committed_ms.has_value());
    open_for_action(app, *navigations.clicks, request.url, ended.action);
    return false;
}

}  // namespace tessaline
