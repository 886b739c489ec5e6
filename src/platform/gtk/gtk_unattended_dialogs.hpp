#pragma once
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/web_views.hpp"

namespace tessaline::platform::gtk {

// A view nobody watches (the poster, in a window of its own off the screen) would draw a
// page's dialog where nobody sees it, and its page would stop until an answer came that nobody
// can give. So every dialog there is answered the moment it is raised: an alert dismissed, a
// confirm and a prompt cancelled (a prompt answers null), and the question before leaving a page
// answered "leave", so a site that moves on after Post is not held. Each is logged and then
// handed to `heard`, on the main thread, for as long as the view lives.
void answer_dialogs_unattended(WebKitWebView* view, std::function<void(const PageDialog&)> heard);

}  // namespace tessaline::platform::gtk
