#include <gtest/gtest.h>

#include "columns/corkboard_store.hpp"
#include "lib/files.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

TEST(SetAdblock, SwitchingOffSavesTheBoardAndAnswersTheStatus) {
    TestApp t;
    CommandReply reply = t.call("set_adblock", Json{{"enabled", false}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    Json status = Json::parse(reply.json_text);
    EXPECT_EQ(status["enabled"], false);
    EXPECT_FALSE(t->state<AdblockState>().enabled.load());
    Json saved = Json::parse(read_file(t.dir() / "corkboard.json"));
    EXPECT_EQ(saved["adblock"], false);
    EXPECT_FALSE(t.web_views.events_named("corkboard://adblock").empty());
}

TEST(SetAdblock, ATextIsNotABoolean) {
    TestApp t;
    CommandReply reply = t.call("set_adblock", Json{{"enabled", "true"}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::error);
    EXPECT_EQ(reply.error,
              "invalid args `enabled` for command `set_adblock`: invalid type: string \"true\", expected a boolean");
    EXPECT_TRUE(t->state<AdblockState>().enabled.load());
}

}  // namespace
}  // namespace tessaline::testing
