#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

// Fixed clock in milliseconds; retry is expected to set scheduled_at to this value.
constexpr int64_t now = 1'800'000'000'000;

// The last field is the target's own text, nullopt here; RetryResetsOnlyTheTargetsThatDidNotPost
// sets it to "own" on the second result.
TargetResult result(TargetState state, std::string message = "", std::optional<int64_t> finished = std::nullopt,
                    bool uncertain = false, const char* profile = "default") {
    return TargetResult{PostTarget{Platform::x, profile, UserAgentMode::desktop}, state, std::move(message), finished,
                        uncertain, std::nullopt};
}

ScheduledPost post(std::string id, PostStatus status, std::vector<std::string> files = {}) {
    ScheduledPost p;
    p.id = std::move(id);
    p.text = "hi";
    p.scheduled_at = 5;
    p.created_at = 5;
    p.status = status;
    // Every post starts with one posted result and one failed, uncertain result on profile "b", so
    // retry has one target to keep and one to reset.
    p.results = {result(TargetState::posted, "ok", 7), result(TargetState::failed, "no", 8, true, "b")};
    // Each file name serves as the id, name and file of its attachment.
    for (auto& f : files) p.media.push_back(MediaAttachment{f, f, "image/png", MediaKind::image, 1, f});
    return p;
}

class PostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        register_all_commands(t->commands());
        t->set_clock([] { return static_cast<uint64_t>(now); });
        // load_posts is called once the commands and clock are set; its receiver counts the wakes
        // each command sends.
        wake.emplace(load_posts(t.app()));
        fs::create_directories(t.dir() / "media");
    }
    void store(std::vector<ScheduledPost> posts) {
        // Each attachment gets a one-byte file in media first, so a command's deletions show on
        // disk; the list is put in memory only, not saved.
        for (auto& p : posts)
            for (auto& m : p.media) std::ofstream(t.dir() / "media" / m.file) << "x";
        t->state<PostStore>().posts.lock()->items = std::move(posts);
    }
    std::vector<ScheduledPost> stored() { return t->state<PostStore>().posts.lock()->items; }
    std::set<std::string> media_left() {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(t.dir() / "media")) out.insert(e.path().filename().string());
        return out;
    }
    std::vector<std::string> event_payloads() {
        std::vector<std::string> out;
        for (auto& e : t.web_views.events_named("corkboard://post-update")) out.push_back(e.payload);
        return out;
    }

    TestApp t;
    std::optional<WakeReceiver> wake;
};

// Five statuses times three commands. An accepted command answers null, sends one event and leaves
// posts.json equal to memory; a refused one answers its error and sends nothing. Only an accepted
// retry wakes.
TEST_F(PostCommands, StateTable) {
    struct Case {
        PostStatus status;
        const char* command;
        std::string error;  // empty: accepted
        std::optional<PostStatus> after;  // nullopt: removed
        bool wakes = false;
    };
    using S = PostStatus;
    std::vector<Case> cases = {
        {S::pending, "cancel_post", "", S::cancelled},
        {S::posting, "cancel_post", "only pending posts can be cancelled", S::posting},
        {S::done, "cancel_post", "only pending posts can be cancelled", S::done},
        {S::failed, "cancel_post", "only pending posts can be cancelled", S::failed},
        {S::cancelled, "cancel_post", "only pending posts can be cancelled", S::cancelled},
        {S::pending, "retry_post", "post is already queued", S::pending},
        {S::posting, "retry_post", "post is already queued", S::posting},
        {S::done, "retry_post", "", S::pending, true},
        {S::failed, "retry_post", "", S::pending, true},
        {S::cancelled, "retry_post", "", S::pending, true},
        {S::pending, "delete_post", "", std::nullopt},
        {S::posting, "delete_post", "post is being sent right now", S::posting},
        {S::done, "delete_post", "", std::nullopt},
        {S::failed, "delete_post", "", std::nullopt},
        {S::cancelled, "delete_post", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} on {}", c.command, post_status_value(c.status)));
        store({post("p", c.status, {"p.png"})});
        // Drains what earlier cases left, so the count checked at the end is this command's alone.
        wake->drain();
        // Events pile up over the cases in one TestApp, so the count is compared with the one
        // taken before the call.
        size_t events_before = event_payloads().size();
        auto reply = t.call(c.command, Json{{"id", "p"}});
        if (c.error.empty()) {
            EXPECT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
            EXPECT_EQ(reply.json_text, "null");
            EXPECT_EQ(event_payloads().size(), events_before + 1);
            EXPECT_EQ(parse_json(read_file(t.dir() / "posts.json")), to_json(stored()));
        } else {
            EXPECT_EQ(reply.error, c.error);
            EXPECT_EQ(event_payloads().size(), events_before);
        }
        auto posts = stored();
        // A kept post keeps its media file; a removed post's file is deleted with it.
        if (c.after) {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].status, *c.after);
            EXPECT_TRUE(media_left().contains("p.png"));
        } else {
            EXPECT_TRUE(posts.empty());
            EXPECT_FALSE(media_left().contains("p.png"));
        }
        EXPECT_EQ(wake->drain(), c.wakes ? 1u : 0u);
    }
}

TEST_F(PostCommands, UnknownPostsAndArguments) {
    store({post("p", PostStatus::pending)});
    EXPECT_EQ(t.call("cancel_post", Json{{"id", "nope"}}).error, "unknown post");
    EXPECT_EQ(t.call("retry_post", Json{{"id", "nope"}}).error, "unknown post");
    EXPECT_EQ(t.call("cancel_post", Json{{"id", 5}}).error,
              "invalid args `id` for command `cancel_post`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(t.call("delete_post").error,
              "invalid args `id` for command `delete_post`: command delete_post missing required key id");
    // None of the failed calls above sent an event.
    EXPECT_TRUE(t.web_views.events().empty());
    // Deleting an unknown id is no error: the list is saved and the removal still sent.
    auto reply = t.call("delete_post", Json{{"id", "nope"}});
    EXPECT_EQ(reply.json_text, "null");
    EXPECT_EQ(event_payloads(), (std::vector<std::string>{"{\"deleted\":true,\"id\":\"nope\"}"}));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(fs::exists(t.dir() / "posts.json"));
}

TEST_F(PostCommands, RetryResetsOnlyTheTargetsThatDidNotPost) {
    ScheduledPost p = post("p", PostStatus::failed, {"p.png"});
    p.results[1].text = "own";
    p.media_pruned = true;
    store({p});
    EXPECT_EQ(t.call("retry_post", Json{{"id", "p"}}).json_text, "null");
    ScheduledPost after = stored()[0];
    EXPECT_EQ(after.status, PostStatus::pending);
    // Retry moves the send time to now but keeps the time the post was made.
    EXPECT_EQ(after.scheduled_at, now);
    EXPECT_EQ(after.created_at, 5);
    EXPECT_EQ(after.results[0], p.results[0]);  // posted: untouched
    // The failed result goes back to pending with no message, finish time or uncertainty, and
    // keeps its own text.
    EXPECT_EQ(after.results[1], (TargetResult{p.results[1].target, TargetState::pending, "", std::nullopt, false, "own"}));
    EXPECT_EQ(after.media, p.media);  // not looked at, even when pruned
    EXPECT_TRUE(after.media_pruned);
    EXPECT_EQ(event_payloads(), (std::vector<std::string>{to_compact(to_json(after))}));
}

TEST_F(PostCommands, CancelLeavesTheResultsAsTheyAre) {
    ScheduledPost p = post("p", PostStatus::pending);
    p.results = {result(TargetState::pending)};
    store({p});
    t.call("cancel_post", Json{{"id", "p"}});
    EXPECT_EQ(stored()[0].results, p.results);
}

TEST_F(PostCommands, ListAnswersTheStoredOrder) {
    // An empty store answers "[]"; otherwise the order is the stored one, "b" before "a", not
    // sorted.
    EXPECT_EQ(t.call("list_posts").json_text, "[]");
    store({post("b", PostStatus::done), post("a", PostStatus::pending)});
    EXPECT_EQ(t.call("list_posts").json_text, to_compact(to_json(stored())));
}

// clear_history removes done, cancelled and failed posts and keeps pending and posting ones in
// their order, sending one removal event per post in list order.
TEST_F(PostCommands, ClearHistoryRemovesFinishedPostsInOrder) {
    store({post("keep", PostStatus::pending, {"k.png", "shared.png"}), post("d", PostStatus::done, {"d.png", "shared.png"}),
           post("sending", PostStatus::posting, {"s.png"}), post("c", PostStatus::cancelled, {"c.png"}),
           post("f", PostStatus::failed)});
    EXPECT_EQ(t.call("clear_history").json_text, "null");
    auto posts = stored();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].id, "keep");
    EXPECT_EQ(posts[1].id, "sending");
    EXPECT_EQ(media_left(), (std::set<std::string>{"k.png", "shared.png", "s.png"}));  // shared stays with "keep"
    EXPECT_EQ(event_payloads(), (std::vector<std::string>{"{\"deleted\":true,\"id\":\"d\"}", "{\"deleted\":true,\"id\":\"c\"}",
                                                          "{\"deleted\":true,\"id\":\"f\"}"}));
    EXPECT_EQ(parse_json(read_file(t.dir() / "posts.json")), to_json(posts));
}

TEST_F(PostCommands, DeleteKeepsFilesThatAnotherPostLists) {
    // Deleting "a" takes a.png but keeps shared.png, which "b" still lists.
    store({post("a", PostStatus::done, {"a.png", "shared.png"}), post("b", PostStatus::pending, {"shared.png"})});
    t.call("delete_post", Json{{"id", "a"}});
    EXPECT_EQ(media_left(), (std::set<std::string>{"shared.png"}));
}

TEST_F(PostCommands, AFailedSaveChangesNothingAndIsShown) {
    // A folder at posts.json.tmp makes every save of the list fail, so posts.json is never
    // written.
    fs::create_directories(t.dir() / "posts.json.tmp");
    Json new_post{{"text", "hi"}, {"targets", Json::array({Json{{"platform", "x"}, {"profile", "default"}}})}};
    struct Case {
        const char* command;
        PostStatus status;
        Json args;
    } cases[] = {
        {"create_post", PostStatus::done, Json{{"req", new_post}}},
        {"cancel_post", PostStatus::pending, Json{{"id", "p"}}},
        {"retry_post", PostStatus::failed, Json{{"id", "p"}}},
        {"delete_post", PostStatus::done, Json{{"id", "p"}}},
        {"clear_history", PostStatus::done, Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        store({post("p", c.status, {"p.png"})});
        std::vector<ScheduledPost> before = stored();
        size_t failures_before = t.web_views.events_named(save_failed_event).size();
        auto reply = t.call(c.command, c.args);
        EXPECT_EQ(reply.kind, CommandReply::Kind::error);
        // The error names posts.json, and the same text goes out in a save_failed event with
        // "file" and "message" fields.
        EXPECT_NE(reply.error.find("posts.json"), std::string::npos) << reply.error;
        // Memory is as it was: nothing the user cannot see is queued, nothing is forgotten.
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(media_left().contains("p.png"));
        EXPECT_TRUE(t.web_views.events_named(post_update_event).empty());
        auto failures = t.web_views.events_named(save_failed_event);
        ASSERT_EQ(failures.size(), failures_before + 1);
        Json failure = parse_json(failures.back().payload);
        EXPECT_EQ(failure["file"], "posts.json");
        EXPECT_EQ(failure["message"], reply.error);
        // No wake either: nothing new is queued.
        EXPECT_EQ(wake->drain(), 0u);
        EXPECT_FALSE(fs::exists(t.dir() / "posts.json"));
    }
}

TEST_F(PostCommands, APoisonedListFailsEveryCommandBeforeAnyChange) {
    store({post("p", PostStatus::pending)});
    // After poison, every command, list_posts included, is expected to fail with the lock's error.
    t->state<PostStore>().posts.poison();
    for (const char* command : {"list_posts", "cancel_post", "retry_post", "delete_post", "clear_history", "create_post",
                                "discard_media"}) {
        SCOPED_TRACE(command);
        // The args carry every key any of these commands reads, so the failure comes from the lock
        // and not from a missing argument.
        Json args{{"id", "p"},
                  {"media", Json::array()},
                  {"req", Json{{"text", "hi"}, {"targets", Json::array({Json{{"platform", "x"}, {"profile", "default"}}})}}}};
        EXPECT_EQ(t.call(command, args).error, "poisoned lock: another task failed inside");
    }
    // Not one event was sent by any command.
    EXPECT_TRUE(t.web_views.events().empty());
}

}  // namespace
}  // namespace tessaline::testing
