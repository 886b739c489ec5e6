/*
 * Tests for the post scheduler. A fixture runs run_scheduler on the test's thread with scripted
 * wait results and poster outcomes, while the fake app records events sent to the page,
 * notifications, log lines and the posts.json file on disk. The cases cover claim order, wait
 * lengths, late marking, the order of saved and announced target states, failed saves, edits that
 * meet a claim, and notification texts. The thread tests start the real scheduler and check that
 * it sends a new post, holds back while the sending gate is taken, and stops with its app.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <thread>

#include "app/app.hpp"
#include "lib/files.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "posts/scheduler.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/poster_printers.hpp"
#include "unit/fakes/wait_until.hpp"

namespace tessaline::testing {
namespace {

// Fixed time in milliseconds. Every due time below is set relative to it, and the fixture's clock
// starts here.
constexpr int64_t now = 1'800'000'000'000;

// Desktop target. The default profile "default" is what the log lines show as "(default)".
PostTarget target(Platform p, const char* profile = "default") { return {p, profile, UserAgentMode::desktop}; }

// Every field other than target and state keeps its default. A fresh result therefore has an empty
// message, which event_trail prints without a "/".
TargetResult result(Platform p, TargetState state = TargetState::pending, const char* profile = "default") {
    TargetResult r;
    r.target = target(p, profile);
    r.state = state;
    return r;
}

// The text is built from the id, so a PosterRun's text shows which post was sent, e.g. "text of
// earliest".
ScheduledPost post(const std::string& id, int64_t at, std::vector<TargetResult> results,
                   PostStatus status = PostStatus::pending) {
    ScheduledPost p;
    p.id = id;
    p.text = "text of " + id;
    p.scheduled_at = at;
    p.created_at = at;
    p.status = status;
    p.results = std::move(results);
    return p;
}

// Runs the scheduler on the test's thread: waits are answered at once from a list, and the
// poster answers from a list of outcomes, recording what it was asked.
class SchedulerTest : public ::testing::Test {
protected:
    // The clock lambda reads the fixture's clock field live. The poster below advances that field,
    // so each finishedAt can be predicted.
    void SetUp() override {
        t->set_clock([this] { return static_cast<uint64_t>(clock); });
        auto [sender, receiver] = make_wake_channel();
        *t->state<PostStore>().wake.lock() = std::move(sender);
        wake.emplace(std::move(receiver));
        // Records each timeout asked for, with -1 standing for no limit. Once the scripted wakes
        // are used up it answers disconnected, which is what ends run(); the WaitTimes test shows
        // no claim follows a disconnected answer.
        options.wait = [this](WakeReceiver&, std::optional<std::chrono::milliseconds> timeout, const std::stop_token&) {
            waits.push_back(timeout ? timeout->count() : -1);
            if (wakes.empty()) return WakeReceiver::Wait::disconnected;
            auto w = wakes.front();
            wakes.pop_front();
            return w;
        };
        // Takes a snapshot of posts.json at the moment each target is run. Tests use it to check
        // what was saved before the site was touched. With no scripted outcome left, the answer is
        // success("posted").
        options.poster = [this](AppServices&, const PosterRun& run) {
            asked.push_back(run);
            disk_during_runs.push_back(parse_json(read_file(t.dir() / "posts.json")));
            if (during_run) during_run(run);
            // Each run costs run_takes_ms of fake time. With the default 1000 ms, a post's first
            // target finishes at now+1000 and its second at now+2000.
            clock += run_takes_ms;
            if (outcomes.empty()) return PosterOutcome::success("posted");
            auto o = outcomes.front();
            outcomes.pop_front();
            return o;
        };
    }

    // Replaces the in-memory list only, under its lock, and writes nothing to disk. stored()
    // returns a copy taken under the lock.
    void store(std::vector<ScheduledPost> posts) { t->state<PostStore>().posts.lock()->items = std::move(posts); }
    std::vector<ScheduledPost> stored() { return t->state<PostStore>().posts.lock()->items; }
    // This stop token can never be stopped, so running out of scripted wakes is the only way this
    // returns.
    void run() { run_scheduler(t.app(), *wake, std::stop_token{}, options); }

    // "id:status[state/message...]" of every post-update event, in order.
    std::vector<std::string> event_trail() {
        // Example line: "p:posting[posted/posted at 10:00;pending;]". Each result is written as
        // state, then "/message" only when the message is non-empty, then ";".
        std::vector<std::string> out;
        for (auto& e : t.web_views.events_named(post_update_event)) {
            Json p = parse_json(e.payload);
            std::string line = fmt::format("{}:{}[", p["id"].get<std::string>(), p["status"].get<std::string>());
            for (auto& r : p["results"])
                line += fmt::format("{}{}{};", r["state"].get<std::string>(), r["message"] == "" ? "" : "/",
                                    r["message"].get<std::string>());
            out.push_back(line + "]");
        }
        return out;
    }

    // Fake app. It owns the temp directory holding posts.json, the recorded web-view events and
    // the notifier.
    TestApp t;
    int64_t clock = now;
    int64_t run_takes_ms = 1000;
    std::optional<WakeReceiver> wake;
    SchedulerOptions options;
    // Starts with one wake. A plain run() therefore gets one look that proceeds, and the next wait
    // disconnects.
    std::deque<WakeReceiver::Wait> wakes{WakeReceiver::Wait::woken};
    std::vector<int64_t> waits;
    std::deque<PosterOutcome> outcomes;
    std::vector<PosterRun> asked;
    // One parsed posts.json per poster call, in call order.
    std::vector<Json> disk_during_runs;
    // Optional hook run inside each poster call, before the clock advances and before the outcome
    // is returned.
    std::function<void(const PosterRun&)> during_run;
};

// Only the post at now-50 and the two at now-10 are due. The cancelled and done posts are older
// but are never sent. The single scripted wake is enough for all three sends before the next wait
// ends the run.
TEST_F(SchedulerTest, ClaimsTheEarliestDuePostFirstAndTheListOrderBreaksTies) {
    store({post("later-in-list", now - 10, {result(Platform::x)}), post("earliest", now - 50, {result(Platform::threads)}),
           post("tie-second", now - 10, {result(Platform::linkedin)}), post("future", now + 1000, {result(Platform::x)}),
           post("cancelled", now - 99, {result(Platform::x)}, PostStatus::cancelled),
           post("done", now - 99, {result(Platform::x, TargetState::posted)}, PostStatus::done)});
    clock = now;
    // With zero run time the clock stays at now, so "future" cannot become due during the run.
    run_takes_ms = 0;
    run();
    std::vector<std::string> order;
    for (auto& r : asked) order.push_back(r.text);
    EXPECT_EQ(order, (std::vector<std::string>{"text of earliest", "text of later-in-list", "text of tie-second"}));
    auto posts = stored();
    // The stored list keeps its order. Index 3 is "future", untouched; index 4 is "cancelled".
    EXPECT_EQ(posts[3].status, PostStatus::pending);
    EXPECT_EQ(posts[4].status, PostStatus::cancelled);
}

// Each case needs only the first timeout the scheduler asks for. Ten minutes ahead is capped at
// one minute, overdue times give 0, INT64_MAX still gives the one-minute cap, and an empty or
// all-finished list waits without limit.
TEST_F(SchedulerTest, WaitTimes) {
    struct Case {
        std::string what;
        std::vector<ScheduledPost> posts;
        bool poisoned;
        int64_t wait;  // -1: without a limit
    } cases[] = {
        {"no post", {}, false, -1},
        {"only finished posts", {post("a", now + 5, {result(Platform::x)}, PostStatus::done)}, false, -1},
        {"due in ten minutes", {post("a", now + 600'000, {result(Platform::x)})}, false, 60'000},
        {"due in five seconds, another later", {post("b", now + 70'000, {}), post("a", now + 5'000, {})}, false, 5'000},
        {"overdue", {post("a", now - 5'000, {})}, false, 0},
        {"a hand-edited time far in the past", {post("a", INT64_MIN, {})}, false, 0},
        {"a hand-edited time far ahead", {post("a", INT64_MAX, {})}, false, 60'000},
        {"a poisoned list", {post("a", now + 5'000, {})}, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh app per case with the clock pinned at now. The disconnecting wait means seen
        // holds exactly one entry.
        TestApp fresh;
        fresh->set_clock([] { return static_cast<uint64_t>(now); });
        fresh->state<PostStore>().posts.lock()->items = c.posts;
        // Poisoning the list's lock is expected to give an unlimited wait (-1), even though a post
        // is due in five seconds.
        if (c.poisoned) fresh->state<PostStore>().posts.poison();
        auto [sender, receiver] = make_wake_channel();
        std::vector<int64_t> seen;
        SchedulerOptions o;
        o.wait = [&](WakeReceiver&, std::optional<std::chrono::milliseconds> timeout, const std::stop_token&) {
            seen.push_back(timeout ? timeout->count() : -1);
            return WakeReceiver::Wait::disconnected;
        };
        o.poster = [](AppServices&, const PosterRun&) { return PosterOutcome::success("posted"); };
        run_scheduler(fresh.app(), receiver, std::stop_token{}, o);
        EXPECT_EQ(seen, std::vector<int64_t>{c.wait});
    }
}

// The boundary is five minutes. At exactly 300000 ms late the message stays "ok"; at 300001 ms "
// (sent late)" is appended. A scheduled time of INT64_MIN also counts as late.
TEST_F(SchedulerTest, LateMarking) {
    struct Case {
        std::string what;
        int64_t scheduled_at;
        std::string posted_message;
    } cases[] = {
        {"on time", now, "ok"},
        {"exactly five minutes late", now - 300'000, "ok"},
        {"a millisecond more", now - 300'001, "ok (sent late)"},
        {"a hand-edited time that cannot be subtracted", INT64_MIN, "ok (sent late)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fixture state carries over between cases: previous runs advanced the clock and used up
        // the wakes, so both are reset here.
        clock = now;
        wakes = {WakeReceiver::Wait::woken};
        store({post("p", c.scheduled_at, {result(Platform::x), result(Platform::threads)})});
        outcomes = {PosterOutcome::success("ok"), PosterOutcome::failure("site said no", false)};
        run();
        auto p = stored().at(0);
        EXPECT_EQ(p.results[0].message, c.posted_message);
        // The failed second target keeps its message with no late suffix, and the post ends failed
        // because one target failed.
        EXPECT_EQ(p.results[1].message, "site said no");
        EXPECT_EQ(p.status, PostStatus::failed);
    }
}

// Three targets. X is pending, Threads was posted before with a message, and LinkedIn on profile
// "work" is pending with its own text. The second outcome fails with clicked set.
TEST_F(SchedulerTest, RecordsEveryStepSavesItAndTellsThePage) {
    ScheduledPost p = post("p", now - 5, {result(Platform::x), result(Platform::threads, TargetState::posted),
                                          result(Platform::linkedin, TargetState::pending, "work")});
    p.results[1].message = "from before";
    p.results[2].text = "own text";
    p.media.push_back(MediaAttachment{"m", "a.png", "image/png", MediaKind::image, 3, "m.png"});
    store({p});
    // Only two outcomes are needed because the posted Threads target is never run.
    outcomes = {PosterOutcome::success("posted at 10:00"), PosterOutcome::failure("not logged in", true)};
    LogCapture logs;
    run();

    // The already posted target is skipped; each target gets its own text or the post's.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, "text of p");
    EXPECT_EQ(asked[0].target, target(Platform::x));
    EXPECT_EQ(asked[0].media, p.media);
    EXPECT_FALSE(asked[0].check);
    EXPECT_EQ(asked[1].text, "own text");
    EXPECT_EQ(asked[1].target, target(Platform::linkedin, "work"));

    // For each run target, the page first sees it as posting and then sees its result. A final
    // event carries the post status, here failed because one target failed.
    EXPECT_EQ(event_trail(), (std::vector<std::string>{
                                 "p:posting[pending;posted/from before;pending;]",
                                 "p:posting[posting;posted/from before;pending;]",
                                 "p:posting[posted/posted at 10:00;posted/from before;pending;]",
                                 "p:posting[posted/posted at 10:00;posted/from before;posting;]",
                                 "p:posting[posted/posted at 10:00;posted/from before;failed/not logged in;]",
                                 "p:failed[posted/posted at 10:00;posted/from before;failed/not logged in;]",
                             }));
    // Each target's marking was on disk before it ran.
    ASSERT_EQ(disk_during_runs.size(), 2u);
    // The snapshots show that each target's posting mark, and the previous target's result, were
    // on disk before the next poster call.
    EXPECT_EQ(disk_during_runs[0][0]["results"][0]["state"], "posting");
    EXPECT_EQ(disk_during_runs[1][0]["results"][0]["state"], "posted");
    EXPECT_EQ(disk_during_runs[1][0]["results"][2]["state"], "posting");
    Json final = parse_json(read_file(t.dir() / "posts.json"))[0];
    EXPECT_EQ(final["status"], "failed");
    // finishedAt comes from the advancing clock: now+1000 after X and now+2000 after LinkedIn. The
    // skipped Threads target gets no finishedAt.
    EXPECT_EQ(final["results"][0]["finishedAt"], now + 1000);
    EXPECT_EQ(final["results"][2]["finishedAt"], now + 2000);
    // The uncertain flag comes from failure("not logged in", true), which the log below shows as
    // clicked: true.
    EXPECT_EQ(final["results"][2]["uncertain"], true);
    EXPECT_EQ(final["results"][2]["text"], "own text");
    EXPECT_EQ(final["results"][1]["finishedAt"], nullptr);

    auto lines = logs.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO tessaline_lib::posts] post p → X (default): Ok(\"posted at 10:00\")"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO tessaline_lib::posts] post p → LinkedIn (work): Err(PostFailure { message: \"not logged "
                        "in\", clicked: true })"),
              lines.end());
    // The title counts the skipped, already posted Threads target among the 3.
    ASSERT_EQ(t.notifier.shown.size(), 1u);
    EXPECT_EQ(t.notifier.shown[0].first, "1 of 3 targets failed");
}

// Every target is already posted, so no poster call is made. The post still ends done and gets the
// success notification with its text.
TEST_F(SchedulerTest, APostWhoseTargetsAllPostedBeforeEndsDoneAtOnce) {
    store({post("p", now, {result(Platform::x, TargetState::posted), result(Platform::threads, TargetState::posted)})});
    run();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(stored()[0].status, PostStatus::done);
    ASSERT_EQ(t.notifier.shown.size(), 1u);
    EXPECT_EQ(t.notifier.shown[0].first, "Posted to X and Threads");
    EXPECT_EQ(t.notifier.shown[0].second, "text of p");
}

TEST_F(SchedulerTest, TheClickIsOnDiskBeforeTheSiteConfirms) {
    store({post("p", now, {result(Platform::x), result(Platform::threads)})});
    std::vector<Json> seen;
    during_run = [&](const PosterRun& run) {
        // record_press saves the current target as uncertain while the poster is still running,
        // before any outcome is known.
        run.record_press();
        seen.push_back(parse_json(read_file(t.dir() / "posts.json"))[0]);
    };
    outcomes = {PosterOutcome::success("posted"), PosterOutcome::failure("site did not confirm the post", true)};
    run();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["results"][0]["state"], "posting");
    EXPECT_EQ(seen[0]["results"][0]["uncertain"], true);
    // Threads is not marked yet while X is pressed; each press marks only its own target.
    EXPECT_EQ(seen[0]["results"][1]["uncertain"], false);
    EXPECT_EQ(seen[1]["results"][1]["uncertain"], true);
    auto p = stored()[0];
    // A success clears the press mark. A failure with clicked set keeps it, as results[1] shows.
    EXPECT_FALSE(p.results[0].uncertain);  // confirmed after all
    EXPECT_TRUE(p.results[1].uncertain);
}

// A directory at posts.json.tmp makes saving fail. The press must then throw an Error naming that
// path and roll the mark back.
TEST_F(SchedulerTest, APressThatCannotBeSavedIsRefusedAndTakenBack) {
    store({post("p", now, {result(Platform::x)})});
    std::optional<std::string> refused;
    during_run = [&](const PosterRun& run) {
        fs::create_directories(t.dir() / "posts.json.tmp");
        try {
            run.record_press();
        } catch (const Error& e) {
            refused = e.what();
        }
        // The rollback is checked from inside the run, in memory as well as on disk.
        EXPECT_FALSE(stored()[0].results[0].uncertain) << "the mark is taken back in memory too";
        fs::remove(t.dir() / "posts.json.tmp");
    };
    outcomes = {PosterOutcome::failure("Post was not pressed", false)};
    LogCapture logs;
    run();
    ASSERT_TRUE(refused.has_value()) << "a mark that is not on disk stops the press";
    EXPECT_NE(refused->find("posts.json.tmp"), std::string::npos) << *refused;
    auto p = stored()[0];
    // The later failure outcome with clicked false leaves the target failed and not uncertain.
    EXPECT_EQ(p.results[0].state, TargetState::failed);
    EXPECT_FALSE(p.results[0].uncertain);
}

// The claim itself cannot be saved, so nothing is sent. The page gets one save_failed event per
// look and no post-update events, and the post stays pending.
TEST_F(SchedulerTest, AFailedClaimSaveSendsNothingAndPutsThePostBack) {
    store({post("p", now, {result(Platform::x)})});
    // Created before run(), so every save fails for both scripted looks.
    fs::create_directories(t.dir() / "posts.json.tmp");
    wakes = {WakeReceiver::Wait::woken, WakeReceiver::Wait::woken};
    LogCapture logs;
    run();
    EXPECT_TRUE(asked.empty());
    // Never shown as being sent: the page hears only of the failed save, once per look.
    EXPECT_TRUE(t.web_views.events_named(post_update_event).empty());
    auto failures = t.web_views.events_named(save_failed_event);
    // Two wakes give two looks, and each look gives one failed claim.
    ASSERT_EQ(failures.size(), 2u);
    Json failure = parse_json(failures[0].payload);
    EXPECT_EQ(failure["file"], "posts.json");
    EXPECT_NE(failure["message"].get<std::string>().find("posts.json.tmp"), std::string::npos) << failure;
    // The first wait is 0 because the post is overdue. After each failed claim the wait is the
    // one-minute cap instead of 0, although the post is still due.
    EXPECT_EQ(stored()[0].status, PostStatus::pending);
    // A failed claim is not tried again at once: a minute passes, or a wake-up comes.
    EXPECT_EQ(waits, (std::vector<int64_t>{0, 60'000, 60'000}));
    // Once the disk takes it, the post goes out.
    fs::remove(t.dir() / "posts.json.tmp");
    // The waits vector keeps growing, so later checks avoid it. Only the send and the final status
    // are checked.
    wakes = {WakeReceiver::Wait::woken};
    run();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(stored()[0].status, PostStatus::done);
}

// The directory appears during X's run and goes away during Threads' run. So X's result save and
// Threads' posting save fail, while the save of Threads' result succeeds.
TEST_F(SchedulerTest, FailedSavesOfStepsKeepThemInMemoryAndTellThePage) {
    store({post("p", now, {result(Platform::x), result(Platform::threads)})});
    during_run = [&](const PosterRun& run) {
        if (run.target.platform == Platform::x) fs::create_directories(t.dir() / "posts.json.tmp");
        else fs::remove(t.dir() / "posts.json.tmp");
    };
    run();
    // The saves of X's result and of the Threads marking failed; they happened all the same, so
    // memory and the page have them, and the Threads result saved both.
    EXPECT_EQ(event_trail(), (std::vector<std::string>{"p:posting[pending;pending;]", "p:posting[posting;pending;]",
                                                       "p:posting[posted/posted;pending;]",
                                                       "p:posting[posted/posted;posting;]",
                                                       "p:posting[posted/posted;posted/posted;]",
                                                       "p:done[posted/posted;posted/posted;]"}));
    // One save_failed event for each of the two failed saves.
    EXPECT_EQ(t.web_views.events_named(save_failed_event).size(), 2u);
    EXPECT_EQ(asked.size(), 2u);
    // The final successful save also carries X's result, which failed to save earlier.
    EXPECT_EQ(parse_json(read_file(t.dir() / "posts.json"))[0]["results"][0]["state"], "posted");
    EXPECT_EQ(t.notifier.shown.size(), 1u);
}

// A failing notifier does not change the post's outcome. The test expects only a WARN log line
// with the notifier's message.
TEST_F(SchedulerTest, ANotifierErrorIsOnlyLogged) {
    store({post("p", now, {result(Platform::x)})});
    t.notifier.fail = "no notification daemon";
    LogCapture logs;
    run();
    EXPECT_EQ(stored()[0].status, PostStatus::done);
    auto lines = logs.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN tessaline_lib::posts] notification failed: no notification daemon"),
              lines.end());
}

TEST_F(SchedulerTest, APostDeletedWhileItIsSentEndsQuietly) {
    store({post("p", now, {result(Platform::x)})});
    // Clearing the list mid-run removes the post while its target is being sent. No notification
    // is expected afterwards.
    during_run = [&](const PosterRun&) { t->state<PostStore>().posts.lock()->items.clear(); };
    run();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(t.notifier.shown.empty());
}

// An edit of `id` as the compose dialog sends it; answers "stored" or the refusal.
std::string edit_post(AppServices& app, const std::string& id) {
    // The request has replaces set, so create_post treats it as an edit of id. Any Error thrown is
    // turned into its message text.
    NewPost request;
    request.text = "edited";
    request.targets = {target(Platform::x)};
    request.replaces = id;
    try {
        create_post(app, request);
        return "stored";
    } catch (const Error& e) {
        return e.what();
    }
}

// Two refusals with different texts: one while the original is being sent, one after it has gone
// out. The original stays the only post, done, and is sent once.
TEST_F(SchedulerTest, AnEditOfAPostThatFellDueIsRefusedAndTheOriginalsRecordStays) {
    store({post("p", now, {result(Platform::x)})});
    std::vector<std::string> answers;
    // The edit is attempted from inside the poster call, while the original is claimed.
    during_run = [&](const PosterRun&) { answers.push_back(edit_post(t.app(), "p")); };
    run();
    answers.push_back(edit_post(t.app(), "p"));
    EXPECT_EQ(answers, (std::vector<std::string>{"the original post is being sent right now",
                                                 "the original post has already gone out"}));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].id, "p");
    EXPECT_EQ(stored()[0].status, PostStatus::done);
    EXPECT_EQ(asked.size(), 1u);
}

// The edit arrives before the original is due. The scheduler sends the edited text once, and a
// single post remains, done.
TEST_F(SchedulerTest, AnEditInTimeTakesThePlaceOfTheOriginalWhichNeverGoesOut) {
    store({post("p", now + 60'000, {result(Platform::x)})});
    ASSERT_EQ(edit_post(t.app(), "p"), "stored");
    run();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "edited");
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].status, PostStatus::done);
}

// A post is done only when every result is posted, otherwise failed. The media count only matters
// when the text is empty.
TEST(SchedulerNotification, Texts) {
    auto with = [](std::string text, std::vector<TargetResult> results, size_t media = 0) {
        ScheduledPost p = post("p", now, std::move(results));
        p.text = std::move(text);
        // The status is derived from the results the same way the scheduler ends a post: done only
        // if every target posted.
        bool done = std::all_of(p.results.begin(), p.results.end(), [](auto& r) { return r.state == TargetState::posted; });
        p.status = done ? PostStatus::done : PostStatus::failed;
        for (size_t i = 0; i < media; ++i) p.media.push_back(MediaAttachment{});
        return p;
    };
    auto posted = [](Platform p, const char* profile = "default") { return result(p, TargetState::posted, profile); };
    auto failed = [](Platform p, std::string message, bool uncertain = false) {
        TargetResult r = result(p, TargetState::failed);
        r.message = std::move(message);
        r.uncertain = uncertain;
        return r;
    };
    // Ends as 45 "é" separated by spaces, plus "x".
    std::string ninety;
    for (int i = 0; i < 45; ++i) ninety += "é ";  // 90 code points, 135 bytes
    // Dropping the trailing space leaves 89 code points, and the "x" brings it back to exactly 90,
    // the longest body kept whole.
    ninety.pop_back();
    ninety += "x";
    struct Case {
        std::string what;
        ScheduledPost post;
        Notification note;
    } cases[] = {
        {"one target", with("hello", {posted(Platform::x)}), {"Posted to X", "hello"}},
        {"two targets", with("hi", {posted(Platform::x), posted(Platform::threads)}), {"Posted to X and Threads", "hi"}},
        {"three targets", with("hi", {posted(Platform::x), posted(Platform::threads), posted(Platform::linkedin)}),
         {"Posted to X, Threads and LinkedIn", "hi"}},
        {"the same network twice", with("hi", {posted(Platform::x, "a"), posted(Platform::x, "b")}),
         {"Posted to X and X", "hi"}},
        {"90 code points stay whole", with(ninety, {posted(Platform::x)}), {"Posted to X", ninety}},
        {"91 are cut to 90 and …", with(ninety + "y", {posted(Platform::x)}), {"Posted to X", ninety + "…"}},
        {"white space is trimmed first", with("  \n hi \u3000", {posted(Platform::x)}), {"Posted to X", "hi"}},
        {"no text, two attachments", with("", {posted(Platform::instagram)}, 2), {"Posted to Instagram", "2 attachment(s)"}},
        {"one of three failed",
         with("hi", {posted(Platform::x), failed(Platform::threads, "not logged in"), posted(Platform::linkedin)}),
         {"1 of 3 targets failed", "Threads: not logged in\nPosted to X and LinkedIn"}},
        {"every target failed, one uncertain",
         with("hi", {failed(Platform::x, "Post was pressed but the site never confirmed", true),
                     failed(Platform::facebook, "composer not found")}),
         {"2 of 2 targets failed",
          "X: Post was pressed but the site did not confirm — check the column before retrying\n"
          "Facebook: composer not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Titles join platform names with commas and a final "and", repeating a network used
        // twice. For an uncertain failure, the body shows a fixed line advising to check before
        // retrying instead of the stored message. Lines for failed targets come before the "Posted
        // to" line.
        Notification note = post_notification(c.post);
        EXPECT_EQ(note.title, c.note.title);
        EXPECT_EQ(note.body, c.note.body);
    }
    // An empty name list joins to an empty string.
    EXPECT_EQ(join_names({}), "");
}

// The real thread: started as set-up starts it, woken by a new post, stopped with its App.
TEST(SchedulerThread, SendsANewPostAtOnceAndStopsWithItsApp) {
    // Guards sent and wakes the test when the poster thread adds to it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> sent;
    {
        TestApp t;
        // load_posts returns the wake receiver handed to the real thread, so create_post below
        // wakes it instead of the thread waiting out a timeout.
        start_scheduler(t.app(), load_posts(t.app()), SchedulerOptions{[&](AppServices&, const PosterRun& run) {
                                                            std::lock_guard l(mutex);
                                                            sent.push_back(run.text);
                                                            cv.notify_all();
                                                            return PosterOutcome::success("posted");
                                                        },
                                                        {}});
        EXPECT_TRUE(t->state<PostStore>().scheduler.running());
        NewPost request;
        request.text = "now";
        request.targets = {target(Platform::x)};
        create_post(t.app(), request);
        std::unique_lock l(mutex);
        // Waits at most 20 seconds for the poster call. A timeout fails the check instead of
        // hanging the test.
        EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return !sent.empty(); }));
        l.unlock();
        // Leaving the scope stops the thread in its wait and joins it.
    }
    // Checked after the scope, once the TestApp is gone and the thread joined, so nothing writes
    // to sent any more.
    EXPECT_EQ(sent, std::vector<std::string>{"now"});
}

// The real thread claims a due post while an edit of it comes in: whichever wins, the content
// goes out once, and a refused edit leaves the original's record.
TEST(SchedulerThread, AnEditRacingTheClaimOfItsOriginalNeverSendsTwice) {
    // Counts each answer over all rounds. The counts are printed at the end to show how often each
    // side won.
    std::map<std::string, int> outcomes;
    // Forty rounds. The edit is delayed by round × 100 µs, from 0 to 3.9 ms after the start.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::mutex mutex;
        std::vector<std::string> sent;
        TestApp t;
        WakeReceiver wake = load_posts(t.app());
        t->state<PostStore>().posts.lock()->items = {post("p", 0, {result(Platform::x)})};
        start_scheduler(t.app(), std::move(wake), SchedulerOptions{[&](AppServices&, const PosterRun& run) {
                                                      std::lock_guard l(mutex);
                                                      sent.push_back(run.text);
                                                      return PosterOutcome::success("posted");
                                                  },
                                                  {}});
        // Later and later after the thread's start, so that the edit meets the claim at every step.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
        // The answer is either "stored" or one of the refusals checked below.
        std::string answer = edit_post(t.app(), "p");
        ++outcomes[answer];
        // The round is finished when every post is done. With an accepted edit, that single post
        // is the replacement.
        auto finished = [&] {
            auto posts = t->state<PostStore>().posts.lock();
            return std::all_of(posts->items.begin(), posts->items.end(),
                               [](const auto& p) { return p.status == PostStatus::done; });
        };
        ASSERT_TRUE(wait_until(finished, std::chrono::seconds(20)));
        std::vector<ScheduledPost> posts = t->state<PostStore>().posts.lock()->items;
        std::lock_guard l(mutex);
        ASSERT_EQ(posts.size(), 1u);
        if (answer == "stored") {
            EXPECT_EQ(sent, std::vector<std::string>{"edited"});
            EXPECT_EQ(posts[0].text, "edited");
        } else {
            // rfind with position 0 only matches at the start, so this checks that the refusal
            // begins with original_left_queue_lead.
            EXPECT_EQ(answer.rfind(original_left_queue_lead, 0), 0u) << answer;
            EXPECT_EQ(sent, std::vector<std::string>{"text of p"});
            EXPECT_EQ(posts[0].id, "p");
        }
    }
    // Prints the tallies, e.g. "23x stored", for a person reading the test output.
    for (auto& [answer, n] : outcomes) std::cout << n << "x " << answer << std::endl;
}

// The test takes store.sending before the thread starts. The scheduler must not send while that
// gate is held, and must hold the gate itself during the poster call.
TEST(SchedulerThread, ARelaunchWaitsForThePostBeingSentAndNoneStartsDuringIt) {
    TestApp t;
    PostStore& store = t->state<PostStore>();
    store.posts.lock()->items = {post("p", 0, {result(Platform::x)})};
    std::atomic<int> runs{0};
    // Set by the poster: true only if it could take the gate during the run.
    std::atomic<bool> gate_free_during_run{true};
    SchedulerOptions o;
    std::atomic<int> looks{0};
    o.wait = [&](WakeReceiver&, std::optional<std::chrono::milliseconds> timeout, const std::stop_token& stop) {
        // The first look is at once; later ones wait as long as asked (or until the stop).
        if (looks++ == 0) return WakeReceiver::Wait::woken;
        sleep_unless_stopped(stop, timeout.value_or(std::chrono::hours(1)));
        return WakeReceiver::Wait::stopped;
    };
    o.poster = [&](AppServices&, const PosterRun&) {
        // If try_lock succeeds, the scheduler was not holding the gate while posting, and the lock
        // is given back at once.
        gate_free_during_run = store.sending.try_lock();
        if (gate_free_during_run) store.sending.unlock();
        ++runs;
        return PosterOutcome::success("posted");
    };
    // Held before the thread exists, so even the first, immediate look finds the gate taken.
    std::unique_lock relaunch(store.sending);
    auto [sender, receiver] = make_wake_channel();
    auto wake = std::make_shared<WakeReceiver>(std::move(receiver));
    {
        OwnedThread scheduler("test-scheduler", [&, wake](std::stop_token stop) { run_scheduler(t.app(), *wake, stop, o); });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(runs.load(), 0);  // held back while the relaunch holds the gate
        relaunch.unlock();
        // Polls up to two seconds for the single run after the gate is released.
        for (int i = 0; i < 200 && runs.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(runs.load(), 1);
        // false means the scheduler held the gate for the whole poster call.
        EXPECT_FALSE(gate_free_during_run.load());
    }
}

// A stop requested during a run leaves the post and its target as posting, with no failure
// recorded.
TEST(SchedulerThread, AStopDuringARunLeavesThePostForTheNextStart) {
    TestApp t;
    t->state<PostStore>().posts.lock()->items = {post("p", 0, {result(Platform::x)})};
    auto [sender, receiver] = make_wake_channel();
    std::stop_source stop;
    SchedulerOptions o;
    o.wait = [](WakeReceiver&, std::optional<std::chrono::milliseconds>, const std::stop_token&) {
        return WakeReceiver::Wait::woken;
    };
    o.poster = [&](AppServices&, const PosterRun& run) {
        // The stop is requested from inside the poster, and run.stop must already report it.
        stop.request_stop();
        EXPECT_TRUE(run.stop.stop_requested());
        return PosterOutcome::failure("the poster was stopped", false);
    };
    // Unlike run(), this uses a stop source the poster can trigger.
    run_scheduler(t.app(), receiver, stop.get_token(), o);
    auto p = t->state<PostStore>().posts.lock()->items.at(0);
    // The poster's failure outcome is not recorded because the stop came first.
    EXPECT_EQ(p.status, PostStatus::posting);
    EXPECT_EQ(p.results[0].state, TargetState::posting);
}

}  // namespace
}  // namespace tessaline::testing
