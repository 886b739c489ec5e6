/*
 * Registers the media commands: reporting the limits, staging one file sent as the request's raw
 * body, and copying or discarding lists of staged media.
 */
#include "commands/commands.hpp"
#include "lib/json_records.hpp"
#include "media/media.hpp"

namespace tessaline {

void register_media_commands(CommandRegistry& registry) {
    registry.add("get_media_limits", {},
                 [](AppServices&, const CommandArgs&) -> CommandResult { return media_limits_json(); });
    registry.add("stage_media", {}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        const RawBody* body = nullptr;
        try {
            body = &args.raw_body("body");
        } catch (const Error&) {
            throw Error("expected the file as a raw body");
        }
        return to_json(stage_media(app, *body));
    });
    registry.add("copy_media", {"media"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        return json_array(copy_media(app, args.get("media", read_media_list)));
    });
    registry.add("discard_media", {"media"}, [](AppServices& app, const CommandArgs& args) -> CommandResult {
        discard_media(app, args.get("media", read_media_list));
        return Json(nullptr);
    });
}

}  // namespace tessaline
