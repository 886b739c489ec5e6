#include "columns/column_changes.hpp"

#include <algorithm>

#include "columns/column_records.hpp"
#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/ids.hpp"

namespace tessaline {

NewColumn read_new_column(const Json& value) {
    auto v = record_values(value, "struct NewColumn", {"platform", "userAgent"});
    NewColumn out;
    out.platform = read_platform(required_value(v[0], "platform"));
    if (v[1] && !v[1]->is_null()) out.user_agent = read_user_agent_mode(*v[1]);
    return out;
}

ColumnConfig add_column(AppServices& app, const NewColumn& request) {
    const PlatformInfo& info = platform_info(request.platform);
    ColumnConfig column;
    column.id = new_id();
    column.platform = request.platform;
    column.url = column_site(app, request.platform).default_url;
    column.title = info.name;
    column.profile = column.id;
    column.user_agent = request.user_agent.value_or(info.default_user_agent);

    main_window(app);
    std::string label = build_column_webview(app, column);
    if (app.state<CorkboardState>().columns_hidden.load()) {
        try {
            app.web_views().hide(label);
        } catch (const Error&) {
        }
    }
    try {
        commit_corkboard(app, [&](Corkboard& board) { board.columns.push_back(column); });
    } catch (const Error&) {
        // Not stored, so not shown: a view without a column would stay on screen with nothing
        // to remove it, and the column would be back at the next start.
        try {
            app.web_views().close(label);
        } catch (const Error&) {
        }
        throw;
    }
    return column;
}

void remove_column(AppServices& app, const std::string& id) {
    commit_corkboard(app, [&](Corkboard& board) {
        std::erase_if(board.columns, [&](const ColumnConfig& c) { return c.id == id; });
    });
    // Closed only once the board without it is on disk: a column that could not be removed
    // stays, and so does its page.
    std::string label = column_label(id);
    if (app.web_views().exists(label)) app.web_views().close(label);
    // After its view: no click of the column's is left to start another.
    close_column_windows(app, id);
}

void reorder_columns(AppServices& app, const std::vector<std::string>& ids) {
    commit_corkboard(app, [&](Corkboard& board) {
        std::vector<ColumnConfig> old = std::move(board.columns);
        std::vector<bool> taken(old.size(), false);
        std::vector<ColumnConfig> ordered;
        ordered.reserve(old.size());
        for (auto& id : ids) {
            for (size_t i = 0; i < old.size(); ++i) {
                if (!taken[i] && old[i].id == id) {
                    taken[i] = true;
                    ordered.push_back(old[i]);
                    break;
                }
            }
        }
        for (size_t i = 0; i < old.size(); ++i)
            if (!taken[i]) ordered.push_back(std::move(old[i]));
        board.columns = std::move(ordered);
    });
}

void set_column_width(AppServices& app, uint32_t width) {
    // The page keeps the width it applied, failed save or not, and so does the board.
    commit_corkboard(
        app, [&](Corkboard& board) { board.column_width = std::clamp(width, min_column_width, max_column_width); },
        UnsavedBoard::kept);
}

}  // namespace tessaline
