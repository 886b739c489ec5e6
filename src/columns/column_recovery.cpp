#include "columns/column_recovery.hpp"

#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "columns/column_webviews.hpp"
#include "lib/log.hpp"

namespace tessaline {

std::string column_stopped_notice(platform::WebProcessEnd reason) {
    // Plain markup of our own, no outside text: it stands in the network's page, whose style
    // sheets and scripts still apply, so everything it needs is inline.
    return std::string(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>This column stopped</title></head>"
               "<body style=\"margin:0;background:#14181d;color:#e6e9ee;font:15px/1.5 sans-serif\">"
               "<div style=\"padding:48px 24px;text-align:center\">"
               "<p style=\"margin:0 0 8px;font-size:17px;font-weight:600\">This column stopped</p>"
               "<p style=\"margin:0 0 20px;color:#9aa3ad\">Its page ended twice within a minute (") +
           web_process_end_text(reason) +
           ").</p>"
           "<button id=\"tessaline-reload\" type=\"button\" onclick=\"location.reload()\" "
           "style=\"font:inherit;padding:6px 18px;border-radius:6px;border:1px solid #3a4450;background:#222a33;"
           "color:inherit;cursor:pointer\">Reload</button>"
           "</div></body></html>";
}

void on_column_process_ended(AppServices& app, const std::string& id, platform::WebProcessEnd reason,
                             ColumnProcessEnds& ends) {
    uint64_t now = app.now_ms();
    bool again = ends.last_ms && now >= *ends.last_ms && now - *ends.last_ms < column_relaunch_window_ms;
    ends.last_ms = now;
    std::string label = column_label(id);
    const char* why = platform::web_process_end_text(reason);
    try {
        if (!again) {
            log::warn(log::columns, "column {}: its web process ended ({}); loading its page again", id, why);
            app.web_views().reload(label);
            return;
        }
        log::warn(log::columns, "column {}: its web process ended ({}) again within a minute; showing a notice", id,
                  why);
        // The notice stands for the page's own address, so that Reload (and the column's own
        // reload) loads that page again.
        std::string address = ends.address;
        try {
            address = app.web_views().current_url(label);
        } catch (const Error&) {
        }
        app.web_views().load_html(label, column_stopped_notice(reason), address);
    } catch (const Error& e) {
        log::warn(log::columns, "column {}: could not load its page again: {}", id, e.what());
    }
}

}  // namespace tessaline
