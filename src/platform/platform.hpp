#pragma once
#include <functional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/main_thread.hpp"
#include "platform/web_views.hpp"

namespace tessaline::platform {

// Everything the core needs of the desktop: one object per process.
struct Services {
    MainThread* main_thread = nullptr;
    WebViews* web_views = nullptr;
    AppWindow* window = nullptr;
    Notifier* notifier = nullptr;
    BrowserLauncher* browser = nullptr;
    ContentFilters* content_filters = nullptr;
};

}  // namespace tessaline::platform
