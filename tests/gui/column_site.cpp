/*
 * Points every network's columns at one start address on a loopback site whose certificate each
 * new web context trusts, and turns ad blocking off in both the app's and the board's state.
 */
#include "gui/column_site.hpp"

#include "adblock/adblock_state.hpp"

namespace tessaline::testing {

void put_columns_on(GuiHarness& harness, const LoopbackSite& site, const std::string& path) {
    // The site is captured by reference, so it has to outlive every web context the desktop
    // creates.
    harness.desktop().on_context_created([&site](WebKitWebContext* context) { site.trust(G_OBJECT(context)); });
    std::string start = site.origin() + path;
    App& app = harness.app();
    app.state<CorkboardState>().site_provider = [start](Platform) { return loopback_column_site(start); };
    app.state<AdblockState>().enabled = false;
    app.state<CorkboardState>().board.lock()->adblock = false;
}

}  // namespace tessaline::testing
