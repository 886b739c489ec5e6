#include "adblock/adblock.hpp"

#include "lib/app.hpp"

namespace tessaline {

// Until filter compilation is in place, views load unfiltered and nobody waits for an outcome.
void apply_adblock(App&, platform::WebViewSpec&) {}

void when_adblock_ready(App& app, std::function<void(App&)> callback) {
    app.main_thread().post([&app, callback = std::move(callback)] { callback(app); });
}

void reconcile_adblock(App&) {}

}  // namespace tessaline
