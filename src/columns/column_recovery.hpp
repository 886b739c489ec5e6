#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/web_views.hpp"

namespace tessaline {

class AppServices;

// When a column's web process last ended under it.
struct ColumnProcessEnds {
    std::string address;              // the address the view was built with
    std::optional<uint64_t> last_ms;  // AppServices::now_ms
};
// A page that ends again this soon after it was loaded again is not loaded a third time.
inline constexpr uint64_t column_relaunch_window_ms = 60'000;

// The page a column shows once its page has ended twice within the window.
std::string column_stopped_notice(platform::WebProcessEnd reason);

// A column's web process ended (on the main thread): logged, and the page loads again at once,
// or, when it also ended less than a minute before, the column shows a notice with a Reload
// button. Other columns and the shell are left alone.
void on_column_process_ended(AppServices& app, const std::string& id, platform::WebProcessEnd reason,
                             ColumnProcessEnds& ends);

}  // namespace tessaline
