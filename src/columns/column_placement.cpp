/*
 * Reads the page's column boxes and viewport height, then hands the placement of every listed
 * column web view to the platform in one request. set_columns_visible keeps a shared hidden flag,
 * which both the placement and add_column consult.
 */
#include "columns/column_placement.hpp"

#include "columns/column_records.hpp"
#include "columns/column_webviews.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"

namespace tessaline {

ColumnBounds read_column_bounds(const Json& value) {
    // All six keys are required, and the values come back in the listed order, so v[i] belongs to
    // the i-th name.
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

void set_column_bounds(AppServices& app, const std::vector<ColumnBounds>& bounds, const ShellViewport& viewport) {
    platform::PlacementRequest request;
    for (auto& b : bounds) request.views.push_back({column_label(b.id), {b.x, b.y, b.width, b.height}, b.visible});
    request.viewport_height = viewport.height;
    try {
        main_window(app);
    } catch (const Error&) {
        // Without a main window the placement still goes ahead, marked as having none.
        request.window = false;
    }
    // Read where the views are placed, in the same main-thread job: a `set_columns_visible(false)`
    // is then either wholly before the placement, which hides every view, or wholly after it.
    auto& hidden = app.state<CorkboardState>().columns_hidden;
    request.hidden = [&hidden] { return hidden.load(); };
    app.web_views().place(std::move(request));
}

void set_columns_visible(AppServices& app, bool visible) {
    // The flag is stored before the loop, so a view placed or added meanwhile also sees the new
    // state.
    app.state<CorkboardState>().columns_hidden.store(!visible);
    for (auto& label : column_webviews(app)) {
        if (visible) app.web_views().show(label);
        else app.web_views().hide(label);
    }
}

}  // namespace tessaline
