#include "columns/column_actions.hpp"

#include <array>
#include <optional>

#include "columns/column_webviews.hpp"
#include "columns/corkboard_store.hpp"
#include "columns/url.hpp"
#include "platform/app_services.hpp"
#include "columns/corkboard_state.hpp"
#include "lib/json_records.hpp"
#include "rules/rules_bundle.hpp"

namespace tessaline {
namespace {

constexpr std::array<std::string_view, 5> action_types = {"reload", "home", "back", "devtools", "set_user_agent"};

// The board's column with `id`, copied under the lock; "unknown column" when there is none.
ColumnConfig find_column(AppServices& app, const std::string& id) {
    auto lock = app.state<CorkboardState>().board.lock();
    for (auto& c : lock->columns)
        if (c.id == id) return c;
    throw Error("unknown column");
}

void reload(AppServices& app, const std::string& id, const std::string& label) {
    uint64_t active = current_rules(app)->version;
    std::optional<uint64_t> built = column_rules_version(app, label);
    if (!built || *built == active) {
        app.web_views().reload(label);
        return;
    }
    // Built with an older bundle: only a new view takes up the new scripts.
    ColumnConfig column = find_column(app, id);
    std::optional<std::string> address;
    try {
        address = app.web_views().current_url(label);
    } catch (const Error&) {
    }
    recreate_column_webview(app, column, address);
}

void home(AppServices& app, const std::string& id, const std::string& label) {
    std::string url = find_column(app, id).url;
    app.web_views().load_url(label, parse_url(url).text);
}

void set_user_agent(AppServices& app, const std::string& id, UserAgentMode kind) {
    ColumnConfig column;
    UserAgentMode before = kind;
    // Stored first: a choice that cannot be saved leaves the column and its page as they are.
    commit_corkboard(app, [&](Corkboard& b) {
        for (auto& c : b.columns) {
            if (c.id == id) {
                before = c.user_agent;
                c.user_agent = kind;
                column = c;
                return;
            }
        }
        throw Error("unknown column");
    });
    try {
        recreate_column_webview(app, column);
    } catch (const Error&) {
        // The page keeps showing the earlier choice; the board goes back to it too.
        try {
            commit_corkboard(app, [&](Corkboard& b) {
                for (auto& c : b.columns)
                    if (c == column) c.user_agent = before;
            });
        } catch (const Error&) {
        }
        throw;
    }
}

}  // namespace

ColumnAction read_column_action(const Json& value) {
    ObjectReader r(value, "internally tagged enum ColumnAction");
    const Json& type = r.required("type");
    if (!type.is_string()) throw_invalid_type(type, "variant identifier");
    ColumnAction action;
    action.type = enum_from_text<ColumnAction::Type>(type.get_ref<const std::string&>(), action_types);
    if (action.type == ColumnAction::Type::set_user_agent) action.kind = read_user_agent_mode(r.required("kind"));
    return action;
}

void column_action(AppServices& app, const std::string& id, const ColumnAction& action) {
    std::string label = column_webview(app, id);
    switch (action.type) {
        case ColumnAction::Type::reload: reload(app, id, label); break;
        case ColumnAction::Type::home: home(app, id, label); break;
        case ColumnAction::Type::back: app.web_views().evaluate(label, "history.back()"); break;
        case ColumnAction::Type::devtools:
            try {
                app.web_views().open_devtools(label);
            } catch (const Error&) {
                // Opening the inspector reports nothing back.
            }
            break;
        case ColumnAction::Type::set_user_agent: set_user_agent(app, id, action.kind); break;
    }
}

}  // namespace tessaline
