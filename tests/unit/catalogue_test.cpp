/*
 * Checks the platform catalogue from two sides: the rows that the list_platforms command answers
 * as JSON, and the platform_info records, user agent strings and enum readers behind those rows.
 * The command rows are compared by key order and by exact dumped text, so renaming a field or
 * reordering the table breaks these tests even when no value changes. The enum readers must throw
 * JsonReadError with fixed messages, and the same messages come back inside the argument errors of
 * the column commands.
 */
#include <gtest/gtest.h>

#include "columns/catalogue.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

TEST(Catalogue, ListPlatformsAnswersTheSixRowsInOrder) {
    TestApp t;
    // The command reads no argument, so an unrelated key must not make it fail.
    CommandReply r = t.call("list_platforms", Json{{"ignored", 1}});
    ASSERT_EQ(r.kind, CommandReply::Kind::json);
    Json rows = Json::parse(r.json_text);
    ASSERT_EQ(rows.size(), 6u);
    const char* ids[] = {"x", "threads", "facebook", "linkedin", "instagram", "tiktok"};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(ids[i]);
        const Json& row = rows[i];
        EXPECT_EQ(row["id"], ids[i]);
        EXPECT_TRUE(row["crosspost"].get<bool>());
        std::vector<std::string> keys;
        // Collecting keys in iteration order pins the field order of each row, not only the set of
        // keys.
        for (auto& [k, _] : row.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "defaultUrl", "hosts", "accent", "charLimit",
                                                  "crosspost", "media", "defaultUserAgent"}));
        std::vector<std::string> media_keys;
        for (auto& [k, _] : row["media"].items()) media_keys.push_back(k);
        EXPECT_EQ(media_keys,
                  (std::vector<std::string>{"maxItems", "imageBytes", "gifBytes", "videoBytes", "mixed", "required"}));
        // The start address is https on the first primary domain or its www subdomain.
        std::string url = row["defaultUrl"];
        std::string host0 = row["hosts"][0];
        EXPECT_TRUE(url.rfind("https://" + host0 + "/", 0) == 0 || url.rfind("https://www." + host0 + "/", 0) == 0)
            << url;
    }
    // The exact text of one row pins names, limits and key order together.
    EXPECT_EQ(rows[5].dump(),
              R"({"id":"tiktok","name":"TikTok","defaultUrl":"https://www.tiktok.com/foryou","hosts":["tiktok.com"],)"
              R"("accent":"#fe2c55","charLimit":4000,"crosspost":true,"media":{"maxItems":1,"imageBytes":0,"gifBytes":0,)"
              R"("videoBytes":4294967296,"mixed":false,"required":true},"defaultUserAgent":"desktop"})");
    // This video limit is above the largest 32-bit value, so it is read as uint64_t to show that
    // the full value survives.
    EXPECT_EQ(rows[3]["media"]["videoBytes"].get<uint64_t>(), 5368709120u);
    EXPECT_EQ(rows[0]["media"].dump(),
              R"({"maxItems":4,"imageBytes":5242880,"gifBytes":15728640,"videoBytes":536870912,"mixed":false,"required":false})");
}

// Checks platform_info against a table in Platform order. Hosts are checked here only as a count.
TEST(Catalogue, RowsHoldTheirLimits) {
    struct Row {
        Platform p;
        const char* name;
        const char* accent;
        uint64_t chars, items, image, gif, video;
        bool mixed, required;
        UserAgentMode ua;
        size_t hosts;
    } rows[] = {
        {Platform::x, "X", "#e7e9ea", 280, 4, 5242880, 15728640, 536870912, false, false, UserAgentMode::desktop, 2},
        {Platform::threads, "Threads", "#f3f5f7", 500, 20, 8388608, 8388608, 1073741824, true, false,
         UserAgentMode::desktop, 2},
        {Platform::facebook, "Facebook", "#0866ff", 63206, 10, 31457280, 0, 1073741824, true, false,
         UserAgentMode::mobile, 2},
        {Platform::linkedin, "LinkedIn", "#0a66c2", 3000, 20, 8388608, 0, 5368709120, false, false,
         UserAgentMode::mobile, 1},
        {Platform::instagram, "Instagram", "#e1306c", 2200, 20, 8388608, 0, 1073741824, true, true,
         UserAgentMode::desktop, 1},
        {Platform::tiktok, "TikTok", "#fe2c55", 4000, 1, 0, 0, 4294967296, false, true, UserAgentMode::desktop, 1},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        const PlatformInfo& info = platform_info(r.p);
        EXPECT_EQ(info.id, r.p);
        EXPECT_EQ(info.name, r.name);
        EXPECT_EQ(info.accent, r.accent);
        EXPECT_EQ(info.char_limit, r.chars);
        EXPECT_EQ(info.media.max_items, r.items);
        EXPECT_EQ(info.media.image_bytes, r.image);
        EXPECT_EQ(info.media.gif_bytes, r.gif);
        EXPECT_EQ(info.media.video_bytes, r.video);
        EXPECT_EQ(info.media.mixed, r.mixed);
        EXPECT_EQ(info.media.required, r.required);
        EXPECT_EQ(info.default_user_agent, r.ua);
        EXPECT_EQ(info.hosts.size(), r.hosts);
    }
}

// Each string is pinned by its text and by its length, so a stray space or a dropped character
// fails two assertions.
TEST(Catalogue, UserAgentStringsAreExact) {
    EXPECT_EQ(user_agent_string(UserAgentMode::desktop),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 "
              "Safari/605.1.15");
    EXPECT_EQ(user_agent_string(UserAgentMode::desktop).size(), 117u);
    EXPECT_EQ(user_agent_string(UserAgentMode::mobile),
              "Mozilla/5.0 (iPhone; CPU iPhone OS 17_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/17.6 Mobile/15E148 Safari/604.1");
    EXPECT_EQ(user_agent_string(UserAgentMode::mobile).size(), 135u);
}

// Readers take only the exact lower-case ids. A value of the other enum, a capitalised name, a
// number, null or an array each throw JsonReadError with a fixed message.
TEST(Catalogue, EnumReadersAreStrict) {
    struct Case {
        Json value;
        std::string platform_error;  // empty: reads
        std::string ua_error;
    } cases[] = {
        {"threads", "", "unknown variant `threads`, expected `desktop` or `mobile`"},
        {"mobile",
         "unknown variant `mobile`, expected one of `x`, `threads`, `facebook`, `linkedin`, `instagram`, `tiktok`", ""},
        {"Threads",
         "unknown variant `Threads`, expected one of `x`, `threads`, `facebook`, `linkedin`, `instagram`, `tiktok`",
         "unknown variant `Threads`, expected `desktop` or `mobile`"},
        {"phone", "unknown variant `phone`, expected one of `x`, `threads`, `facebook`, `linkedin`, `instagram`, `tiktok`",
         "unknown variant `phone`, expected `desktop` or `mobile`"},
        {5, "invalid type: integer `5`, expected enum Platform", "invalid type: integer `5`, expected enum UserAgentMode"},
        {nullptr, "invalid type: null, expected enum Platform", "invalid type: null, expected enum UserAgentMode"},
        {Json::array({"x"}), "invalid type: sequence, expected enum Platform",
         "invalid type: sequence, expected enum UserAgentMode"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // An empty expected error means the value must read, and writing it back with to_json must
        // give the same JSON.
        if (c.platform_error.empty()) {
            EXPECT_EQ(to_json(read_platform(c.value)), c.value);
        } else {
            try {
                read_platform(c.value);
                // Reached only when the reader returns instead of throwing.
                ADD_FAILURE() << "read";
            } catch (const JsonReadError& e) {
                EXPECT_EQ(e.what(), c.platform_error);
            }
        }
        if (c.ua_error.empty()) {
            EXPECT_EQ(to_json(read_user_agent_mode(c.value)), c.value);
        } else {
            try {
                read_user_agent_mode(c.value);
                ADD_FAILURE() << "read";
            } catch (const JsonReadError& e) {
                EXPECT_EQ(e.what(), c.ua_error);
            }
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
