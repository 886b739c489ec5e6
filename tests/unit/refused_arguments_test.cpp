/*
 * Checks that command arguments holding a NUL character or a repeated key are refused with a fixed
 * error text, as are bodies that are not JSON or nest too deep, while keys a command does not take
 * are ignored. Each case sends its raw body through the command's own entry, the way the page
 * does, to a fresh TestApp. It compares the reply as one string and checks that no web-view event
 * was emitted. A second test shows why a NUL must be refused: the name before it can be another
 * attachment's file, which must not be deleted.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "media/media.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

// The request as the page sends it: the body's own text, read by the command's task.
CommandReply call_with_body(TestApp& t, const std::string& name, const std::string& body) {
    // An unknown name gets the same not-found error text a real call would, and nothing is run.
    const CommandEntry* entry = t->commands().find(name);
    if (!entry) return CommandReply::of_error(command_not_found_text(name));
    CommandRequest request;
    request.name = name;
    request.payload = JsonBody{body};
    // The request is labelled as coming from the "shell" web view, as a page call would be.
    request.webview_label = "shell";
    return run_command(t.app(), *entry, request);
}

// Builds an empty array nested `depth` deep, e.g. 3 gives "[[[]]]". Inside {"req": ...} the object
// adds one more level: 126 arrays make 127 levels, which parse, and req is refused as a
// one-element array where NewColumn wants two; 127 arrays make 128 levels, past the reader's
// recursion limit.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The file name carries a JSON-escaped NUL, so once parsed it reads "A.png", a NUL, then ".jpg";
// every other field is ordinary.
const std::string nul_file = R"({"id":"m","name":"A.png","mime":"image/png","kind":"image","size":1,"file":"A.png\u0000.jpg"})";
const std::string bound = R"({"id":"a","x":0,"y":0,"width":10,"height":10,"visible":true})";
// `shown` as JSON writes it: the NUL as \u0000.
std::string nul_refusal(const std::string& shown) {
    // The refusal quotes the whole value, not just the part before the NUL.
    return "invalid value: string \"" + shown + "\", expected a name without NUL characters";
}

std::string refused(const std::string& key, const std::string& command, const std::string& reason) {
    // Refusals name the top-level argument key, not the inner field: a NUL deep inside req's
    // targets is still reported under `req`.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

TEST(RefusedArguments, NulCharactersAndRepeatedKeysNeverReachABody) {
    // Each case runs in a TestApp of its own, so no state carries over between bodies.
    struct Case {
        std::string command;
        std::string body;
        std::string answer;  // the error text, or "ok:" and the JSON answer
    } cases[] = {
        // A NUL in a name that becomes a path, a label or a profile folder.
        {"copy_media", R"({"media":[)" + nul_file + "]}",
         refused("media", "copy_media", nul_refusal("A.png\\u0000.jpg"))},
        {"discard_media", R"({"media":[)" + nul_file + "]}",
         refused("media", "discard_media", nul_refusal("A.png\\u0000.jpg"))},
        {"create_post", R"({"req":{"text":"hi","targets":[{"platform":"x","profile":"default"}],"media":[)" + nul_file + "]}}",
         refused("req", "create_post", nul_refusal("A.png\\u0000.jpg"))},
        {"create_post", R"({"req":{"text":"hi","targets":[{"platform":"x","profile":"a\u0000b"}]}})",
         refused("req", "create_post", nul_refusal("a\\u0000b"))},
        {"remove_column", R"({"id":"a\u0000"})", refused("id", "remove_column", nul_refusal("a\\u0000"))},
        {"column_action", R"({"id":"\u0000a","action":{"type":"reload"}})",
         refused("id", "column_action", nul_refusal("\\u0000a"))},
        {"snapshot_column", R"({"id":"a\u0000b"})", refused("id", "snapshot_column", nul_refusal("a\\u0000b"))},
        {"reorder_columns", R"({"ids":["a","b\u0000"]})", refused("ids", "reorder_columns", nul_refusal("b\\u0000"))},
        {"set_column_bounds", R"({"bounds":[{"id":"a\u0000","x":0,"y":0,"width":1,"height":1,"visible":true}],"viewport":{"height":1}})",
         refused("bounds", "set_column_bounds", nul_refusal("a\\u0000"))},
        // A key given twice, at the top or anywhere inside an argument.
        {"add_column", R"({"req":{"platform":"x","platform":"x"}})", refused("req", "add_column", "duplicate field `platform`")},
        {"add_column", R"({"req":{"platform":"x","userAgent":null,"userAgent":"mobile"}})",
         refused("req", "add_column", "duplicate field `userAgent`")},
        {"column_action", R"({"id":"a","action":{"type":"set_user_agent","kind":"mobile","kind":"desktop"}})",
         refused("action", "column_action", "duplicate field `kind`")},
        {"set_column_bounds", R"({"bounds":[{"id":"a","x":0,"x":5,"y":0,"width":1,"height":1,"visible":true}],"viewport":{"height":1}})",
         refused("bounds", "set_column_bounds", "duplicate field `x`")},
        {"set_column_bounds", R"({"bounds":[)" + bound + R"(],"viewport":{"height":1,"height":2}})",
         refused("viewport", "set_column_bounds", "duplicate field `height`")},
        {"remove_column", R"({"id":"a","id":"b"})", refused("id", "remove_column", "duplicate field `id`")},
        {"create_post", R"({"req":{"text":"hi","targets":[{"platform":"x","profile":"a","profile":"b"}]}})",
         refused("req", "create_post", "duplicate field `profile`")},
        {"set_columns_visible", R"({"visible":true,"visible":false})",
         refused("visible", "set_columns_visible", "duplicate field `visible`")},
        // Keys the command does not take stay ignored, given twice or not.
        {"remove_column", R"({"id":"zz","other":1,"other":2})", "ok:null"},
        {"get_corkboard", R"({"x":{"y":1,"y":2},"x":3})", R"(ok:{"version":4,"columnWidth":420,"adblock":true,"columns":[]})"},
        {"get_corkboard", "", R"(ok:{"version":4,"columnWidth":420,"adblock":true,"columns":[]})"},
        // Bodies that are not JSON, or nest deeper than any reader goes.
        {"set_columns_visible", R"({"visible":tru)", "invalid JSON request body: [json.exception.parse_error.101] ..."},
        {"add_column", R"({"req":)" + nested_arrays(127) + "}", "invalid JSON request body: recursion limit exceeded"},
        {"add_column", R"({"req":)" + nested_arrays(120'000) + "}", "invalid JSON request body: recursion limit exceeded"},
        {"add_column", R"({"req":)" + nested_arrays(126) + "}",
         refused("req", "add_column", "invalid length 1, expected struct NewColumn with 2 elements")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body.substr(0, 160));
        TestApp t;
        CommandReply reply = call_with_body(t, c.command, c.body);
        // Folds every reply kind into one string: the error text itself, "ok:" plus the JSON, or
        // "bytes", so one comparison covers all kinds.
        std::string got = reply.kind == CommandReply::Kind::error ? reply.error
                          : reply.kind == CommandReply::Kind::json ? "ok:" + reply.json_text
                                                                   : "bytes";
        // An answer ending in "..." is matched as a prefix without the dots, since the parser's
        // message after its error code is not fixed here.
        if (c.answer.ends_with("..."))
            EXPECT_EQ(got.substr(0, c.answer.size() - 3), c.answer.substr(0, c.answer.size() - 3));
        else
            EXPECT_EQ(got, c.answer);
        // A refused call must have reached no web view: the event log stays empty.
        EXPECT_TRUE(t.web_views.events().empty());
    }
}

// The name before the NUL is another attachment's file: it stays, whatever asks for the other.
TEST(RefusedArguments, AFileNameCutShortByANulDeletesNothing) {
    TestApp t;
    fs::create_directories(t.dir() / "media");
    // A real one-byte file with the name the NUL-cut file name would resolve to.
    std::ofstream(t.dir() / "media" / "A.png") << "x";
    CommandReply reply = call_with_body(t, "discard_media", R"({"media":[)" + nul_file + "]}");
    // The command itself refuses the body before any deletion.
    EXPECT_EQ(reply.kind, CommandReply::Kind::error);
    // The explicit length of 10 keeps the NUL and ".jpg" in the string; a plain literal would stop
    // at "A.png". delete_media_file is then called directly, past the argument check.
    MediaAttachment cut{"m", "A.png", "image/png", MediaKind::image, 1, std::string("A.png\0.jpg", 10)};
    delete_media_file(t.app(), cut);
    // The file named by the part before the NUL survives, so deletion did not act on the cut-short
    // name.
    EXPECT_TRUE(fs::exists(t.dir() / "media" / "A.png"));
}

}  // namespace
}  // namespace tessaline::testing
