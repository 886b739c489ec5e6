/*
 * Tests run_target_checks with a poster callable, held by the fixture, that records each
 * PosterRun. It answers failure for Instagram and success for any other platform. Targets are
 * checked one at a time, and each gets a checking event, then an outcome event, plus a log line.
 * Targets that differ only in user agent mode count once. A last test goes through the
 * check_targets command with the real driver and checks its JSON answer and its argument errors.
 */
#include <gtest/gtest.h>

#include "posts/target_checks.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

class TargetChecksTest : public ::testing::Test {
protected:
    // Captures this so each run is appended to asked; the false passed with the failure shows in
    // the log as clicked: false.
    Poster poster = [this](AppServices&, const PosterRun& run) {
        asked.push_back(run);
        if (run.target.platform == Platform::instagram)
            return PosterOutcome::failure("not logged in on this profile — log in from the column first", false);
        return PosterOutcome::success("composer reached with the text — Post not pressed");
    };
    // Collects only the payload text of each target check event, in order, so tests compare exact
    // JSON including key order.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& e : t.web_views.events_named(target_check_event)) out.push_back(e.payload);
        return out;
    }
    TestApp t;
    std::vector<PosterRun> asked;
};

TEST_F(TargetChecksTest, NoTargetsNoEvents) {
    EXPECT_TRUE(run_target_checks(t.app(), {}, poster).empty());
    EXPECT_TRUE(t.web_views.events().empty());
}

TEST_F(TargetChecksTest, ChecksEachDistinctTargetInTurn) {
    PostTarget x_mobile{Platform::x, "default", UserAgentMode::mobile};
    PostTarget x_desktop{Platform::x, "default", UserAgentMode::desktop};
    PostTarget insta{Platform::instagram, "work", UserAgentMode::desktop};
    // Created before the run so it catches the log lines the checks write.
    LogCapture logs;
    auto answer = run_target_checks(t.app(), {x_mobile, insta, x_desktop}, poster);

    // x_desktop is never asked: it shares platform and profile with x_mobile, which comes first in
    // the input.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].target, x_mobile);  // the first of the two wins
    EXPECT_EQ(asked[1].target, insta);
    for (const auto& run : asked) {
        EXPECT_TRUE(run.check);
        EXPECT_EQ(run.text, "Tessaline is checking that it can reach this composer. Nothing is posted.");
        EXPECT_TRUE(run.media.empty());
    }
    EXPECT_EQ(answer, (std::vector<TargetCheck>{
                          {x_mobile, "ok", "composer reached with the text — Post not pressed"},
                          {insta, "failed", "not logged in on this profile — log in from the column first"},
                      }));
    const std::string x = R"("target":{"platform":"x","profile":"default","userAgent":"mobile"})";
    const std::string ig = R"("target":{"platform":"instagram","profile":"work","userAgent":"desktop"})";
    // Each target's checking event carries an empty message, and one target's pair of events ends
    // before the next target's begins.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "{" + x + R"(,"state":"checking","message":""})",
                            "{" + x + R"(,"state":"ok","message":"composer reached with the text — Post not pressed"})",
                            "{" + ig + R"(,"state":"checking","message":""})",
                            "{" + ig + R"(,"state":"failed","message":"not logged in on this profile — log in from the column first"})",
                        }));
    EXPECT_EQ(logs.take(), (std::vector<std::string>{
                               "INFO tessaline_lib::posts] check X (default): Ok(\"composer reached with the text — Post not pressed\")",
                               "INFO tessaline_lib::posts] check Instagram (work): Err(PostFailure { message: \"not logged in "
                               "on this profile — log in from the column first\", clicked: false })",
                           }));
}

// With no shell and the next emit set to fail, the events cannot be delivered, yet the answer
// still reports the outcome.
TEST_F(TargetChecksTest, AnUndeliveredEventChangesNothing) {
    t.web_views.has_shell = false;
    t.web_views.fail_next = "emit:no shell";
    auto answer = run_target_checks(t.app(), {{Platform::x, "default", UserAgentMode::mobile}}, poster);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].state, "ok");
}

// The command over the real driver, whose page answers at once.
TEST_F(TargetChecksTest, TheCommand) {
    // window.created lets the driver open its view, and evaluate_answer is the page's reply; its
    // ready state becomes ok in the command's answer.
    t.window.created = true;
    t.web_views.evaluate_answer = R"({"state":"ready","message":"uploader reached — nothing was uploaded","boot":"k"})";
    // The target gives no userAgent, yet the reply shows mobile for tiktok, so the command fills
    // in the mode.
    auto reply = t.call("check_targets", Json{{"targets", Json::array({Json{{"platform", "tiktok"}, {"profile", "default"}}})}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    EXPECT_EQ(reply.json_text,
              R"([{"target":{"platform":"tiktok","profile":"default","userAgent":"mobile"},"state":"ok",)"
              R"("message":"uploader reached — nothing was uploaded"}])");
    // The check leaves no web view behind.
    EXPECT_TRUE(t.web_views.labels().empty());

    struct Case {
        Json args;
        std::string error;
    } bad[] = {
        {Json::object(), "invalid args `targets` for command `check_targets`: command check_targets missing required key targets"},
        {Json{{"targets", Json::array({Json{{"platform", "myspace"}, {"profile", "a"}}})}},
         "invalid args `targets` for command `check_targets`: unknown variant `myspace`, expected one of `x`, `threads`, "
         "`facebook`, `linkedin`, `instagram`, `tiktok`"},
    };
    // Argument errors put the key and the command before the parser's message, in the same form as
    // set_adblock's.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(t.call("check_targets", c.args).error, c.error);
    }
}

}  // namespace
}  // namespace tessaline::testing
