#pragma once
#include <string>
#include <vector>

#include "gui/loopback_site.hpp"

// Fixture pages of a network's links out: a bar of links over a timeline, and the forwarding
// pages the links go through.

namespace tessaline::testing {

struct Link {
    std::string name;
    std::string href;
    bool blank;         // target=_blank
    std::string opens;  // what the browser is given
    bool download = false;
};

// A fixed bar of the links, 50 pixels apart from the top, over the page; each 40 pixels high.
std::string link_bar(const std::vector<Link>& links);

// A t.co answer to a browser: a 200 page that forwards to `to` by script, with a meta refresh for
// pages without scripts.
std::string forwarding_page(const std::string& to);

// A page at /by-itself that its timer, with no click, sends on to forwarding pages: /t/unasked in
// its own window, /t/unasked-window and /t/unasked-link (a link its script clicks) in new ones.
// Each forwards to its own path on `outside`.
void serve_forwards_by_itself(LoopbackSite& site, const std::string& outside);

}  // namespace tessaline::testing
