#pragma once
#include <functional>

#include "platform/web_views.hpp"

namespace tessaline {

class App;

// Gives a web view about to be created the compiled filter, when blocking is on and ready, so it
// is in place before the first load.
void apply_adblock(App& app, platform::WebViewSpec& spec);

// Runs `callback` on the main thread once ad blocking has an outcome.
void when_adblock_ready(App& app, std::function<void(App&)> callback);

// Looks at the active bundle's filter lists again after a rules refresh.
void reconcile_adblock(App& app);

}  // namespace tessaline
