/*
 * Registers the column commands, each a handler that reads its named arguments with a reader per
 * type and passes them to a column function. Commands that only change state answer JSON null;
 * reading the board, adding a column and taking a snapshot answer with their result.
 */
#include "columns/catalogue.hpp"
#include "columns/column_actions.hpp"
#include "columns/column_changes.hpp"
#include "columns/column_placement.hpp"
#include "columns/column_snapshots.hpp"
#include "columns/corkboard_store.hpp"
#include "commands/commands.hpp"
#include "platform/app_services.hpp"

namespace tessaline {

void register_column_commands(CommandRegistry& registry) {
    registry.add("get_corkboard", {}, [](AppServices& app, const CommandArgs&) -> CommandResult {
        return to_json(copy_corkboard(app));
    });
    // The platform list needs no application state, so this handler leaves AppServices unnamed.
    registry.add("list_platforms", {}, [](AppServices&, const CommandArgs&) -> CommandResult { return platforms_json(); });
    registry.add("add_column", {"req"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        return to_json(add_column(app, args.get("req", read_new_column)));
    });
    registry.add("remove_column", {"id"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        remove_column(app, args.get("id", read_name));
        return Json(nullptr);
    });
    registry.add("reorder_columns", {"ids"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        // Each id goes through read_name, so an id that read_name rejects fails the command before
        // reorder_columns runs.
        reorder_columns(app, args.get("ids", [](const Json& v) { return read_vec<std::string>(v, read_name); }));
        return Json(nullptr);
    });
    registry.add("set_column_width", {"width"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        set_column_width(app, args.get("width", read_u32));
        return Json(nullptr);
    });
    registry.add("set_column_bounds", {"bounds", "viewport"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        // Both arguments are parsed before set_column_bounds is called, so a bad viewport leaves
        // the bounds unapplied as well.
        auto bounds = args.get("bounds", [](const Json& v) { return read_vec<ColumnBounds>(v, read_column_bounds); });
        auto viewport = args.get("viewport", read_shell_viewport);
        set_column_bounds(app, bounds, viewport);
        return Json(nullptr);
    });
    registry.add("set_columns_visible", {"visible"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        set_columns_visible(app, args.get("visible", read_bool));
        return Json(nullptr);
    });
    registry.add("column_action", {"id", "action"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        auto id = args.get("id", read_name);
        auto action = args.get("action", read_column_action);
        column_action(app, id, action);
        return Json(nullptr);
    });
    registry.add("snapshot_column", {"id"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        // The snapshot is returned as snapshot_column gives it, without the to_json that
        // add_column's result goes through.
        return snapshot_column(app, args.get("id", read_name));
    });
}

}  // namespace tessaline
