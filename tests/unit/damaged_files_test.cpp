#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "adblock/adblock.hpp"
#include "columns/corkboard_store.hpp"
#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"
#include "rules/rules_bundle.hpp"
#include "rules/rules_cache.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/minisign_tool.hpp"
#include "unit/fakes/rules_fixture.hpp"
#include "unit/fakes/rules_rig.hpp"
#include "update/update_state.hpp"

// A data file with anything after its JSON value is damaged, whatever follows: its kind's rule
// for a file that does not parse applies to all of them alike. The JSON reader of old took a NUL
// for the end of the text and read such a file as whole; the next save dropped the rest.

namespace tessaline::testing {
namespace {

// How a file goes wrong after it was written whole.
struct Damage {
    const char* name;
    std::function<std::string(const std::string& good)> apply;
};

const std::vector<Damage>& damages() {
    using namespace std::string_literals;
    static const std::vector<Damage> all = {
        {"a NUL, then more text", [](const std::string& g) { return g + "\0{\"version\":4} junk"s; }},
        {"a NUL alone at the end", [](const std::string& g) { return g + "\0"s; }},
        {"a NUL after a line break", [](const std::string& g) { return g + "\n\0"s; }},
        {"a NUL before the value", [](const std::string& g) { return "\0"s + g; }},
        {"text after the value", [](const std::string& g) { return g + " junk"; }},
        {"a second value", [](const std::string& g) { return g + g; }},
    };
    return all;
}

// What the kind's rule did with a damaged file.
enum class Rule { set_aside, discarded, ignored };

// Each data file read as JSON at start-up: a good text, the step that reads it, and what the
// step left in memory as text.
struct Kind {
    const char* name;
    const char* file;  // in the data folder
    std::string good;
    // Puts the file's text (and whatever goes with it) in place.
    std::function<void(RulesRig& rig, const std::string& text)> plant;
    std::function<std::string(RulesRig& rig)> run;
    std::string good_in_memory;
    std::string damaged_in_memory;
    Rule rule;
    std::string log;  // the start of the line a damaged file logs; "" for none
};

void plant_file(RulesRig& rig, const char* name, const std::string& text) {
    fs::path path = rig.t.dir() / name;
    fs::create_directories(path.parent_path());
    write_test_file(path, text);
}

std::vector<Kind> kinds() {
    const Files bundle = fixture_bundle_files("damaged");
    const std::string board = R"({"version":4,"columnWidth":500,"adblock":false,"columns":[]})";
    const std::string post =
        R"([{"id":"p","text":"hello","scheduledAt":1,"createdAt":1,"status":"failed","results":[]}])";
    return {
        {"board", "corkboard.json", board,
         [](RulesRig& rig, const std::string& text) { plant_file(rig, "corkboard.json", text); },
         [](RulesRig& rig) {
             // No real conversion of the built-in lists: the columns wait for it only.
             rig.t->state<AdblockState>().data.lock()->converter = [](const RulesSnapshot&, std::stop_token) {
                 return FilterConversion{ConvertedFilters{1, "[]"}};
             };
             load_corkboard(rig.t.app());
             return to_compact(to_json(copy_corkboard(rig.t.app())));
         },
         board, R"({"version":4,"columnWidth":420,"adblock":true,"columns":[]})", Rule::set_aside,
         "ERROR tessaline_lib::columns] corkboard.json is unreadable ("},
        {"posts", "posts.json", post,
         [](RulesRig& rig, const std::string& text) { plant_file(rig, "posts.json", text); },
         [](RulesRig& rig) {
             WakeReceiver wake = load_posts(rig.t.app());
             std::vector<std::string> ids;
             for (auto& p : rig.t->state<PostStore>().posts.lock()->items) ids.push_back(p.id);
             return fmt::format("posts [{}]", fmt::join(ids, " "));
         },
         "posts [p]", "posts []", Rule::set_aside, "ERROR tessaline_lib::posts] posts.json is unreadable ("},
        {"update state", "update.json", R"({"skipped":"1.0.2"})",
         [](RulesRig& rig, const std::string& text) { plant_file(rig, "update.json", text); },
         [](RulesRig& rig) {
             init_update_state(rig.t.app());
             return rig.t->state<UpdateState>().data.lock()->skipped.value_or("none");
         },
         // An update.json that does not parse skips nothing, silently; the next skip replaces it.
         "1.0.2", "none", Rule::ignored, ""},
        {"rules manifest", "rules/manifest.json", fixture_manifest(newer_version, bundle),
         [bundle](RulesRig& rig, const std::string& text) {
             // Signed as it stands: the signature holds, and the reader is what refuses it.
             plant_file(rig, "rules/manifest.json", text);
             plant_file(rig, "rules/manifest.json.sig", RulesRig::key().sign_for_server(text));
             for (auto& [path, body] : bundle) plant_file(rig, ("rules/blobs/" + sha256_hex(body)).c_str(), body);
         },
         [](RulesRig& rig) {
             init_rules(rig.t.app());
             return std::to_string(current_rules(rig.t.app())->version);
         },
         std::to_string(newer_version), std::to_string(built_in_version), Rule::discarded,
         "WARN tessaline_lib::rules] rules: discarding the cached bundle: manifest: "},
    };
}

bool logged(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

TEST(DamagedFiles, AnythingAfterTheValueIsDamageLikeAnyOther) {
    for (const Kind& kind : kinds()) {
        {
            SCOPED_TRACE(fmt::format("{}: whole, with white space after it", kind.name));
            RulesRig rig;
            kind.plant(rig, kind.good + "\n \t\r\n");
            EXPECT_EQ(kind.run(rig), kind.good_in_memory);
        }
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(fmt::format("{}: {}", kind.name, damage.name));
            RulesRig rig;
            const std::string damaged = damage.apply(kind.good);
            kind.plant(rig, damaged);
            fs::path file = rig.t.dir() / kind.file;
            LogCapture logs;
            EXPECT_EQ(kind.run(rig), kind.damaged_in_memory);
            auto lines = logs.take();
            if (!kind.log.empty()) {
                EXPECT_TRUE(logged(lines, kind.log)) << fmt::format("{}", fmt::join(lines, "\n"));
            }
            switch (kind.rule) {
                case Rule::set_aside:
                    EXPECT_EQ(read_file_if_exists(with_extension(file, "json.broken")), damaged);
                    // What stands in its place now is the program's own, never the damaged text.
                    EXPECT_NE(read_file_if_exists(file), damaged);
                    break;
                case Rule::discarded:
                    EXPECT_FALSE(fs::exists(file));
                    EXPECT_FALSE(fs::exists(rig.t.dir() / "rules" / "manifest.json.sig"));
                    break;
                case Rule::ignored: EXPECT_EQ(read_file_if_exists(file), damaged); break;
            }
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
