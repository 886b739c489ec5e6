// Posting end to end on the real engine: the real scheduler thread and the real poster driver
// with the poster script, against loopback fixture composers that count every Post press.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>

#include "gui/gui_harness.hpp"
#include "gui/poster_engine.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(PosterOnTheEngine, XPostsOnceOrNotAtAll) {
    struct Case {
        std::string what;
        std::string options;  // the fixture's options, JSON
        size_t attachment_bytes;  // 0: none
        PostStatus status;
        std::string message;  // exact, or a prefix ending in "..."
        int presses;
        bool uncertain;
    } cases[] = {
        {"text only", "", 0, PostStatus::done, "posted at ...", 1, false},
        {"with an image of two pieces", "", 1'600'000, PostStatus::done, "posted at ...", 1, false},
        {"the site goes back to its feed after Post", R"({"after":"navigate"})", 0, PostStatus::done, "posted at ...", 1,
         false},
        {"logged out", R"({"login":true})", 0, PostStatus::failed,
         "not logged in on this profile — log in from the column first", 0, false},
        {"the site reports an error after Post", R"({"after":"error"})", 0, PostStatus::failed,
         "Something went wrong, but don’t fret — let’s give it another shot.", 1, true},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(Platform::x, c.options);
        std::vector<MediaAttachment> media;
        if (c.attachment_bytes) media.push_back(stage_png("photo.png", c.attachment_bytes));
        int before = presses(Platform::x);
        ScheduledPost post = send({Platform::x, "default", UserAgentMode::desktop}, "Hello from " + c.what, media);
        ASSERT_EQ(post.results.size(), 1u);
        EXPECT_EQ(post.status, c.status);
        expect_message(post.results[0].message, c.message);
        EXPECT_EQ(post.results[0].uncertain, c.uncertain);
        EXPECT_EQ(new_presses(Platform::x, before, c.presses), c.presses);
        if (c.presses == 1) {
            Json record = last_press(Platform::x);
            EXPECT_EQ(record["text"], "Hello from " + c.what);
            EXPECT_EQ(record["files"].size(), media.size());
            if (!media.empty()) {
                EXPECT_EQ(record["files"][0]["size"], c.attachment_bytes);
            }
        }
        EXPECT_TRUE(poster_views().empty()) << "the poster's view is closed";
    }
    // One notification per finished post; the last comes right after its post is finished.
    EXPECT_TRUE(pump_until([&] { return notifier.shown().size() >= std::size(cases); }, 10s));
    EXPECT_EQ(notifier.shown().size(), std::size(cases));
    EXPECT_EQ(notifier.shown()[0].first, "Posted to X");
    EXPECT_EQ(notifier.shown()[0].second, "Hello from text only");
}

TEST_F(PosterOnTheEngine, InstagramWalksItsWizard) {
    struct Case {
        std::string what;
        std::string options;
        PostStatus status;
        std::string message;
        int presses;
    } cases[] = {
        {"an image through crop, edit and caption", "", PostStatus::done, "posted at ...", 1},
        {"a notice on the way", R"({"notice":true,"menu":true})", PostStatus::done, "posted at ...", 1},
        {"logged out", R"({"login":true})", PostStatus::failed, "not logged in on this profile — log in from the column first",
         0},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(Platform::instagram, c.options);
        int before = presses(Platform::instagram);
        ScheduledPost post = send({Platform::instagram, "default", UserAgentMode::desktop}, "A caption for " + c.what,
                                  {stage_png("square.png", 300'000)});
        EXPECT_EQ(post.status, c.status);
        expect_message(post.results.at(0).message, c.message);
        EXPECT_EQ(new_presses(Platform::instagram, before, c.presses), c.presses);
        if (c.presses == 1) {
            Json record = last_press(Platform::instagram);
            EXPECT_EQ(record["text"], "A caption for " + c.what);
            ASSERT_EQ(record["files"].size(), 1u);
            EXPECT_EQ(record["files"][0]["size"], 300'000);
            EXPECT_EQ(record["files"][0]["name"], "square.png");
        }
    }
}

TEST_F(PosterOnTheEngine, AClickBeforeTheProgramEndsIsNeverSentAgain) {
    set_options(Platform::x, R"({"after":"silent"})");
    start_scheduler_now();
    PostTarget x{Platform::x, "default", UserAgentMode::desktop};
    create({x}, "pressed, then the window closed", {});
    // The press is on disk before the site confirms anything. (The page reports the press as it
    // makes it; the site's count arrives by its own request, a moment later.)
    ASSERT_TRUE(pump_until([&] { return stored_uncertain(); }, 60s)) << read_file_if_exists(posts_file()).value_or("");
    EXPECT_EQ(new_presses(Platform::x, 0, 1), 1);
    end_the_program();

    restart();
    start_scheduler_now();
    ASSERT_TRUE(pump_until([&] { return finished(); }, 60s));
    ScheduledPost post = stored().at(0);
    EXPECT_EQ(post.status, PostStatus::failed);
    EXPECT_EQ(post.results[0].state, TargetState::failed);
    EXPECT_TRUE(post.results[0].uncertain);
    EXPECT_EQ(post.results[0].message, "Post was pressed but the site never confirmed");
    EXPECT_TRUE(pump_until([&] { return !notifier.shown().empty(); }, 10s));
    pump_for(2s);
    EXPECT_EQ(presses(Platform::x), 1);
    ASSERT_EQ(notifier.shown().size(), 1u);
    EXPECT_EQ(notifier.shown()[0].first, "1 of 1 targets failed");
    EXPECT_EQ(notifier.shown()[0].second,
              "X: Post was pressed but the site did not confirm — check the column before retrying");
}

TEST_F(PosterOnTheEngine, TargetChecksStopBeforePost) {
    Json targets = Json::array({Json{{"platform", "x"}, {"profile", "default"}, {"userAgent", "desktop"}},
                                Json{{"platform", "instagram"}, {"profile", "default"}}});
    CommandReply reply = command("check_targets", Json{{"targets", targets}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    Json answer = parse_json(reply.json_text);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["state"], "ok");
    EXPECT_EQ(answer[0]["message"], "composer reached with the text — Post not pressed");
    EXPECT_EQ(answer[1]["state"], "ok");
    EXPECT_EQ(answer[1]["message"], "uploader reached — nothing was uploaded");
    EXPECT_EQ(new_presses(Platform::x, 0, 0), 0);
    EXPECT_EQ(new_presses(Platform::instagram, 0, 0), 0);
    std::vector<std::string> states;
    for (auto& [name, payload] : views->events())
        if (name == "corkboard://target-check") states.push_back(payload["state"].get<std::string>());
    EXPECT_EQ(states, (std::vector<std::string>{"checking", "ok", "checking", "ok"}));
    EXPECT_TRUE(poster_views().empty());
}

// An attachment whose file became a FIFO after the post was made fails its own target with a
// text that names it; the driver does not wait on it for good, and the next post goes out.
TEST_F(PosterOnTheEngine, AnAttachmentThatIsNoPlainFileFailsItsTargetAndTheNextPostGoesOut) {
    const PostTarget x{Platform::x, "default", UserAgentMode::desktop};
    MediaAttachment photo = stage_png("photo.png", 4000);
    std::string first = create({x}, "With a FIFO for a photo", {photo}).id;
    std::string second = create({x}, "Text only, after it", {}).id;
    fs::path file = m_dir / "media" / photo.file;
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    start_scheduler_now();
    ASSERT_TRUE(pump_until([&] { return finished() && poster_views().empty(); }, 150s));
    std::map<std::string, ScheduledPost> by_id;
    for (auto& p : stored()) by_id[p.id] = p;
    EXPECT_EQ(by_id[first].status, PostStatus::failed);
    EXPECT_EQ(by_id[first].results.at(0).message,
              fmt::format("`photo.png`: {} is a FIFO, not a regular file", file.string()));
    EXPECT_EQ(by_id[second].status, PostStatus::done);
    EXPECT_EQ(new_presses(Platform::x, 0, 1), 1);
    EXPECT_EQ(last_press(Platform::x)["text"], "Text only, after it");
}

}  // namespace
}  // namespace tessaline::testing
