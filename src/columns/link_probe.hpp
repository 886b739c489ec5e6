#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "columns/navigation_policy.hpp"

namespace tessaline {

class AppServices;

// The networks send their links out through forwarding pages of their own, which a click opens
// in a new window. Loaded in the column, such a page would take the place of the timeline the
// user is reading, and an app-style timeline starts again from its top when it comes back. So a
// click on a new-window link to an address of the column's own network is first tried in a
// hidden view of its own, the column's link probe, which loads no frames: the first address
// outside the network that its page goes to is where the click leads, and opens once in the
// browser, never requested by the probe itself; a page that stays on the network (a sign-in or
// bot-check page), or one that leads nowhere for a while, is loaded in the column as a whole page,
// as the user's click; a page that fails, or a network that never answers, sends the clicked
// address to the browser.

// "link-" + the column's id: neither a column's view nor the poster's.
std::string link_probe_label(const std::string& column_id);

// How long the probe's page must rest on the network, its load finished, to be the page the
// click opens. Once a page came in, the try is bounded by `click_forward_window_ms`; before,
// by how long the network may take to answer.
inline constexpr uint64_t link_probe_settle_ms = 1000;
inline constexpr uint64_t link_probe_answer_ms = 60000;

// What a column's probe is made with: the column's id, and its view's profile and user agent.
struct LinkProbeColumn {
    std::string id;
    std::string user_agent;
    std::string data_dir;
    std::shared_ptr<const NavigationAllowList> list;
};

// Sends the column's new-window clicks to its probe: one probe per column, a newer click's in
// place of an older one's, and a click that loads in the column ends it. The probe holds the
// column's navigations weakly: once the column's view has gone (removed, or rebuilt into a view
// of its own), nothing the probe still had to do reaches the column's label.
void give_link_probe(AppServices& app, const std::shared_ptr<ColumnNavigations>& navigations, LinkProbeColumn column);

// Closes the column's probe, when it has one: its click opens and loads nothing. From any
// thread; the work is queued for the main thread, behind what is queued already.
void close_link_probe(AppServices& app, const std::string& column_id);

}  // namespace tessaline
