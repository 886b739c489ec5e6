/*
 * Checks the table of bundled rule files and the snapshot built from it, the reading of rules
 * version texts, the update address and key taken from environment and settings, and the rules
 * status the page receives. The built-in snapshot keeps the scripts but not the two large filter
 * lists, which are read from the embedded copy on each request. A remote snapshot's own files win
 * over the built-in ones. The status counts stale columns by comparing the rules version recorded
 * for each open web view with the active bundle's version.
 */
#include <gtest/gtest.h>

#include "lib/resources.hpp"
#include "rules/rules_bundle.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

TEST(RulesBundle, TableHasSixteenPathsInOrder) {
    auto& files = bundled_files();
    // Sixteen bundled paths but fourteen in the built-in snapshot: the two filter lists are left
    // out, as the next test shows.
    ASSERT_EQ(files.size(), 16u);
    EXPECT_EQ(files.front().path, "injections/common.js");
    EXPECT_EQ(files[1].path, "injections/poster.js");
    EXPECT_EQ(files[13].path, "injections/tiktok.js");
    EXPECT_EQ(files.back().path, "adblock/easyprivacy.txt");
    EXPECT_EQ(built_in_rules()->files.size(), 14u);
}

TEST(RulesBundle, BuiltInFilterListsAreReadWhenAskedForNotKept) {
    const RulesSnapshot& built_in = *built_in_rules();
    for (const char* list : {"adblock/easylist.txt", "adblock/easyprivacy.txt"}) {
        SCOPED_TRACE(list);
        EXPECT_TRUE(is_filter_list(list));
        EXPECT_EQ(built_in.files.count(list), 0u);
        // Each request reads the list from the embedded copy; each text is over 100,000 bytes,
        // which is why the snapshot does not hold it.
        auto text = filter_list_text(built_in, list);
        ASSERT_TRUE(text);
        EXPECT_GT(text->size(), 100'000u);
        EXPECT_EQ(*text, embedded_file(list).value());
        // Each read is a copy of its own, freed with its last holder.
        EXPECT_NE(filter_list_text(built_in, list), text);

        // A snapshot that carries a list itself answers with its own shared string, the very same
        // pointer.
        RulesSnapshot remote;
        remote.files[list] = std::make_shared<const std::string>("||example.com^");
        EXPECT_EQ(filter_list_text(remote, list), remote.files[list]);
    }
    // Only the adblock lists count as filter lists; an injection path does not.
    EXPECT_FALSE(is_filter_list("injections/x.js"));
}

TEST(RulesBundle, VersionTexts) {
    struct Case {
        const char* text;
        uint64_t version;
    } cases[] = {
        {"202610291748\n", 202610291748u}, {"  +42 ", 42}, {"", 0}, {"12a", 0}, {"-1", 0},
        {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}, {"++1", 0},
    };
    // Blanks around the number and a single leading plus are allowed. An empty text, a minus sign,
    // trailing letters, a second plus or a value past UINT64_MAX all read as 0.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rules_version(c.text), c.version);
    }
    EXPECT_EQ(bundled_rules_version(), 202610291748u);
}

TEST(RulesBundle, FileLookupFallsBackToTheBuiltInCopyThenEmpty) {
    RulesSnapshot s;
    s.files["injections/x.css"] = std::make_shared<const std::string>("remote css");
    EXPECT_EQ(rules_file(s, "injections/x.css"), "remote css");
    // A path missing from the snapshot falls back to the bundled text, here the fourth table
    // entry. A path known to neither, or differing only in letter case, gives an empty string.
    EXPECT_EQ(rules_file(s, "injections/x.js"), *bundled_files()[3].text);
    EXPECT_EQ(rules_file(s, "injections/none.js"), "");
    EXPECT_EQ(rules_file(s, "INJECTIONS/x.css"), "");
}

TEST(RulesBundle, ConfigFromEnvironmentAndSettings) {
    struct Case {
        const char* name;
        const char* env_url;
        const char* setting_url;
        const char* url;
    } cases[] = {
        {"setting trimmed, slash added", nullptr, "  https://r.example/rules  ", "https://r.example/rules/"},
        {"setting with slash", nullptr, "https://r.example/rules/", "https://r.example/rules/"},
        {"environment kept as given", " https://e.example/r", "https://r.example/rules/", " https://e.example/r/"},
        {"environment empty switches off", "", "https://r.example/rules/", ""},
        {"nothing", nullptr, "", ""},
        {"invalid UTF-8 in the environment", "\xff", "https://r.example/x/", "https://r.example/x/"},
    };
    // The setting is trimmed and gains a trailing slash. A set environment value wins, keeps its
    // blanks and still gains the slash. An empty environment value switches updates off even when
    // a setting exists. An environment value that is not UTF-8 is passed over for the setting.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules_config_from(c.env_url, nullptr, c.setting_url, "").url, c.url);
    }
    // The key follows the same rule: the environment's key wins untrimmed, while the setting's key
    // is trimmed.
    EXPECT_EQ(rules_config_from(nullptr, " key ", "", " k ").pubkey, " key ");
    EXPECT_EQ(rules_config_from(nullptr, nullptr, "", " k ").pubkey, "k");
}

TEST(RulesBundle, StatusOfTheBuiltInBundle) {
    TestApp t;
    // With nothing fetched, the status reports the built-in bundle, no check time, no error key
    // and no stale columns.
    auto status = rules_status(t.app());
    EXPECT_EQ(status["version"], 202610291748u);
    EXPECT_EQ(status["bundledVersion"], 202610291748u);
    EXPECT_EQ(status["source"], "bundled");
    EXPECT_EQ(status["generated"], "built in");
    EXPECT_TRUE(status["checkedAt"].is_null());
    EXPECT_FALSE(status.contains("error"));
    EXPECT_EQ(status["staleColumns"], 0);
    // Key order is fixed: "url" appears even with no address, while "error" appears only after a
    // failed check.
    std::vector<std::string> keys;
    for (auto& [k, _] : status.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "bundledVersion", "source", "generated", "url", "checkedAt",
                                              "staleColumns"}));
    // get_rules answers with exactly this status, serialised compactly.
    EXPECT_EQ(t.call("get_rules").json_text, to_compact(status));
}

TEST(RulesBundle, StaleColumnsCountOnlyViewsThatStillExist) {
    TestApp t;
    for (auto label : {"col-a", "col-b"}) {
        platform::WebViewSpec spec;
        spec.label = label;
        spec.url = "about:blank";
        t.web_views.create(spec);
    }
    // col-a is behind and col-b is current; col-gone has no web view and is not counted. The count
    // is 1.
    record_column_rules_version(t.app(), "col-a", 1);
    record_column_rules_version(t.app(), "col-b", bundled_rules_version());
    record_column_rules_version(t.app(), "col-gone", 1);
    EXPECT_EQ(rules_status(t.app())["staleColumns"], 1);

    // A copy of the built-in snapshot with a higher version, marked remote; once active, col-b is
    // stale too, making 2.
    auto newer = std::make_shared<RulesSnapshot>(*built_in_rules());
    newer->version = bundled_rules_version() + 1;
    newer->remote = true;
    newer->generated = "2026-12-01";
    set_active_rules(t.app(), newer);
    // The check time and its error are recorded, and both then show in the status.
    record_rules_check(t.app(), 1'800'000'000, std::string("GET x: 404"));
    auto status = rules_status(t.app());
    EXPECT_EQ(status["staleColumns"], 2);
    EXPECT_EQ(status["source"], "remote");
    EXPECT_EQ(status["checkedAt"], 1'800'000'000u);
    EXPECT_EQ(status["error"], "GET x: 404");
    // Closing col-a drops it from the count, leaving only col-b.
    t.web_views.close("col-a");
    EXPECT_EQ(rules_status(t.app())["staleColumns"], 1);
}

}  // namespace
}  // namespace tessaline::testing
