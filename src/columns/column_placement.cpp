#include "columns/column_placement.hpp"

#include <algorithm>
#include <cmath>

#include "columns/column_records.hpp"
#include "columns/column_webviews.hpp"
#include "app/app.hpp"

namespace tessaline {

ColumnBounds read_column_bounds(const Json& value) {
    auto v = record_values(value, "struct ColumnBounds", {"id", "x", "y", "width", "height", "visible"});
    ColumnBounds b;
    b.id = read_name(required_value(v[0], "id"));
    b.x = read_f64(required_value(v[1], "x"));
    b.y = read_f64(required_value(v[2], "y"));
    b.width = read_f64(required_value(v[3], "width"));
    b.height = read_f64(required_value(v[4], "height"));
    b.visible = read_bool(required_value(v[5], "visible"));
    return b;
}

ShellViewport read_shell_viewport(const Json& value) {
    auto v = record_values(value, "struct ShellViewport", {"height"});
    return ShellViewport{read_f64(required_value(v[0], "height"))};
}

double shell_offset(double physical_height, double scale, double viewport_height) {
    double offset = physical_height / scale - viewport_height;
    if (!(offset > 0)) return 0;
    return std::round(offset);  // halves go away from zero
}

void set_column_bounds(App& app, const std::vector<ColumnBounds>& bounds, const ShellViewport& viewport) {
    bool hidden = app.state<CorkboardState>().columns_hidden.load();
    auto& views = app.web_views();
    double offset = 0;
    if (views.exists("shell")) {
        double scale = 1;
        bool has_window = true;
        try {
            main_window(app);
        } catch (const Error&) {
            has_window = false;
        }
        if (has_window) scale = views.scale_factor();
        offset = shell_offset(views.physical_size("shell").height, scale, viewport.height);
    }
    for (auto& b : bounds) {
        std::string label = column_label(b.id);
        if (!views.exists(label)) continue;
        if (hidden || !b.visible) {
            views.hide(label);
            continue;
        }
        views.set_position(label, b.x, b.y + offset);
        views.set_size(label, std::max(b.width, 1.0), std::max(b.height, 1.0));
        views.show(label);
    }
}

void set_columns_visible(App& app, bool visible) {
    app.state<CorkboardState>().columns_hidden.store(!visible);
    for (auto& label : column_webviews(app)) {
        if (visible) app.web_views().show(label);
        else app.web_views().hide(label);
    }
}

}  // namespace tessaline
