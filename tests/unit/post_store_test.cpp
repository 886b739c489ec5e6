/*
 * Exercises the post store: loading posts.json from fixtures, lenient record reading and fixed key
 * order on writing, saving through a temporary file, serialized concurrent changes, and the
 * scheduler's wake channel. Each load case builds a fresh app directory with a posts.json, an
 * optional posts.json.broken and media files. It then checks the loaded list, the media files
 * left, the exact log lines and whether the file was put aside. HeldWriter replaces the store's
 * file writer seam so a test can hold each save at the disk and decide whether it fails. That
 * shows a change becomes visible only after it is written, and that a change queued behind a
 * failing one survives.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

// Fixed clock value in milliseconds, injected into every app so the age checks in pruning give the
// same result on every run.
constexpr int64_t now = 1'800'000'000'000;
// 2,592,000,000 ms is 30 × 86,400,000, so a post scheduled exactly at cutoff keeps its media while
// one at cutoff - 1 is old enough to prune, as the "edge" and "old" cases show.
constexpr int64_t cutoff = now - 2'592'000'000;

Json media_json(const std::string& file) {
    return Json{{"id", file}, {"name", file}, {"mime", "image/png"}, {"kind", "image"}, {"size", 1}, {"file", file}};
}

Json target_json(const char* platform = "x", const char* profile = "default") {
    return Json{{"platform", platform}, {"profile", profile}, {"userAgent", "desktop"}};
}

// finishedAt null and uncertain false match what writing a fresh result emits, so saved JSON
// compares equal to these fixtures.
Json result_json(const char* state, const char* message = "") {
    return Json{{"target", target_json()}, {"state", state}, {"message", message}, {"finishedAt", nullptr},
                {"uncertain", false}};
}

// By default a post has one pending result for the default x target and was created 5 ms before
// now.
Json post_json(const std::string& id, const char* status, int64_t scheduled_at = now, std::vector<std::string> files = {},
               Json results = Json::array({result_json("pending")})) {
    Json media = Json::array();
    for (auto& f : files) media.push_back(media_json(f));
    return Json{{"id", id},           {"text", "hello"},     {"scheduledAt", scheduled_at}, {"createdAt", now - 5},
                {"status", status},   {"results", results},  {"media", media},              {"mediaPruned", false}};
}

// For a pending post "a" with one pending result and an empty message this yields
// "a:pending[pending/;] ", each post followed by a space and ":pruned" added only when
// media_pruned is set.
std::string ids_and_states(const std::vector<ScheduledPost>& posts) {
    std::string out;
    for (auto& p : posts) {
        out += fmt::format("{}:{}{}[", p.id, post_status_value(p.status), p.media_pruned ? ":pruned" : "");
        for (auto& r : p.results) out += fmt::format("{}/{};", target_state_value(r.state), r.message);
        out += "] ";
    }
    return out;
}

// none means no posts.json.broken was written; moved means posts.json was renamed to it and no
// longer exists; copied means its bytes were copied there while posts.json stays.
enum class Aside { none, moved, copied };

class PostStoreTest : public ::testing::Test {
protected:
    // Pins the clock of the shared fixture app t; the fixture-case test sets the clock on each of
    // its own apps instead.
    void SetUp() override { t->set_clock([] { return static_cast<uint64_t>(now); }); }
    fs::path posts_file() { return t.dir() / "posts.json"; }
    fs::path media() { return t.dir() / "media"; }
    std::set<std::string> media_left() {
        std::set<std::string> out;
        if (fs::exists(media()))
            for (auto& e : fs::directory_iterator(media())) out.insert(e.path().filename().string());
        return out;
    }
    TestApp t;
};

TEST_F(PostStoreTest, LoadPostsFixtures) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::vector<std::string> media_files;
        std::string posts;                   // ids_and_states of the loaded list
        std::set<std::string> media_after;   // files left in media/
        std::vector<std::string> logs;       // exact lines, or prefixes ending in "..."
        Aside aside = Aside::none;           // what became of the file
        // Contents written to posts.json.broken before loading, to show that media named there is
        // not swept.
        std::optional<std::string> broken_before = std::nullopt;
    };
    // Whenever the whole file is put aside or any entry is dropped, no orphan sweep runs on that
    // start, so orphan.png survives; a subdirectory of media/ ("dir") is never counted as an
    // orphan.
    std::vector<Case> cases = {
        {"absent", std::nullopt, {"orphan.png", "dir/"}, "", {"dir"}, {"INFO tessaline_lib::media] swept 1 orphaned media file(s)"}},
        {"empty array", "[]", {}, "", {}, {}},
        {"unparsable", "[{\"id\": ", {"a.png"}, "", {"a.png"},
         {"ERROR tessaline_lib::posts] posts.json is unreadable (..."}, Aside::moved},
        {"an object instead of an array", "{}", {"a.png"}, "", {"a.png"},
         {"ERROR tessaline_lib::posts] posts.json is unreadable (invalid type: map, expected a sequence); moving it aside"},
         Aside::moved},
        {"text that is not UTF-8", "[\"\xFF\"]", {"a.png"}, "", {"a.png"},
         {"ERROR tessaline_lib::posts] posts.json cannot be read (..."}, Aside::moved},
        {"one bad entry among good ones",
         to_pretty(Json::array({post_json("a", "pending", now, {"a.png"}), Json{{"id", "bad"}, {"media", Json::array({media_json("bad.png")})}},
                                post_json("b", "done")})),
         {"a.png", "bad.png", "orphan.png"}, "a:pending[pending/;] b:done[pending/;] ",
         {"a.png", "bad.png", "orphan.png"},
         {"WARN tessaline_lib::posts] dropping unreadable post from posts.json: missing field `text`"}, Aside::copied},
        {"an unknown status value",
         to_pretty(Json::array({post_json("a", "archived"), post_json("b", "failed")})), {}, "b:failed[pending/;] ", {},
         {"WARN tessaline_lib::posts] dropping unreadable post from posts.json: unknown variant `archived`, expected one "
          "of `pending`, `posting`, `done`, `failed`, `cancelled`"},
         Aside::copied},
        {"a time with a fraction", [] {
             // A fractional createdAt makes the entry unreadable because times must be i64, so it
             // is dropped and the file is copied aside.
             Json p = post_json("a", "done");
             p["createdAt"] = 1.5;
             return to_pretty(Json::array({p}));
         }(),
         {}, "", {}, {"WARN tessaline_lib::posts] dropping unreadable post from posts.json: invalid type: floating point `1.5`, expected i64"},
         Aside::copied},
        {"a repeated id keeps its first post",
         to_pretty(Json::array({post_json("a", "pending", now, {"a.png"}), post_json("b", "done"),
                                post_json("a", "failed", now, {"again.png"}), post_json("c", "done"),
                                post_json("b", "cancelled")})),
         {"a.png", "again.png", "orphan.png"}, "a:pending[pending/;] b:done[pending/;] c:done[pending/;] ",
         {"a.png", "again.png", "orphan.png"},
         {"WARN tessaline_lib::posts] dropping unreadable post from posts.json: the post id `a` is given again",
          "WARN tessaline_lib::posts] dropping unreadable post from posts.json: the post id `b` is given again"},
         Aside::copied},
        {"posting goes back to pending",
         to_pretty(Json::array({post_json("a", "posting", now, {},
                                          Json::array({result_json("posting", "half"), result_json("posted", "ok"),
                                                       result_json("failed", "no")})),
                                post_json("b", "failed", now, {}, Json::array({result_json("posting", "kept")}))})),
         {}, "a:pending[pending/half;posted/ok;failed/no;] b:failed[posting/kept;] ", {}, {}},
        {"a target whose Post was pressed is not sent again",
         to_pretty(Json::array({post_json("a", "posting", now, {}, [] {
             // A posting result marked uncertain means Post was pressed; loading turns it into a
             // failed result rather than sending it again, while plain posting results go back to
             // pending.
             Json clicked = result_json("posting", "");
             clicked["uncertain"] = true;
             return Json::array({clicked, result_json("posting", ""), result_json("pending")});
         }())})),
         {}, "a:pending[failed/Post was pressed but the site never confirmed;pending/;pending/;] ", {}, {}},
        {"the 30-day boundary",
         to_pretty(Json::array({post_json("edge", "done", cutoff, {"edge.png"}),
                                post_json("old", "done", cutoff - 1, {"old.png", "shared.png"}),
                                post_json("oldc", "cancelled", cutoff - 1, {"oldc.png"}),
                                post_json("oldf", "failed", cutoff - 1, {"oldf.png"}),
                                post_json("oldp", "pending", cutoff - 1, {"oldp.png", "shared.png"})})),
         {"edge.png", "old.png", "oldc.png", "oldf.png", "oldp.png", "shared.png"},
         "edge:done[pending/;] old:done:pruned[pending/;] oldc:cancelled:pruned[pending/;] oldf:failed[pending/;] "
         "oldp:pending[pending/;] ",
         {"edge.png", "oldf.png", "oldp.png", "shared.png"},
         {"INFO tessaline_lib::posts] removed the attachments of 2 post(s) older than 30 days"}},
        {"files named by a posts.json put aside earlier stay",
         to_pretty(Json::array({post_json("a", "done", now, {"a.png"})})), {"a.png", "aside.png", "orphan.png"},
         "a:done[pending/;] ", {"a.png", "aside.png"},
         {"INFO tessaline_lib::media] swept 1 orphaned media file(s)"}, Aside::none, "[{\"media\":[{\"file\":\"aside.png\"}]"},
    };
    // Each case gets a fresh TestApp and directory, so no file or log from one case leaks into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp app;
        app->set_clock([] { return static_cast<uint64_t>(now); });
        fs::path dir = app.dir();
        // Binary mode writes the 0xFF byte exactly as given, which the non-UTF-8 case depends on.
        if (c.file) std::ofstream(dir / "posts.json", std::ios::binary) << *c.file;
        if (c.broken_before) std::ofstream(dir / "posts.json.broken") << *c.broken_before;
        fs::create_directories(dir / "media");
        for (auto& f : c.media_files) {
            // A trailing '/' in a media name means a directory is created instead of a file.
            if (f.back() == '/') fs::create_directories(dir / "media" / f);
            else std::ofstream(dir / "media" / f) << "x";
        }
        LogCapture logs;
        // The receiver is held to the end of the iteration.
        WakeReceiver wake = load_posts(app.app());
        auto lines = logs.take();
        // Copies the list under the store's lock so the checks run on a snapshot.
        auto posts = app->state<PostStore>().posts.lock()->items;
        EXPECT_EQ(ids_and_states(posts), c.posts);
        std::set<std::string> left;
        for (auto& e : fs::directory_iterator(dir / "media")) left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.media_after);
        // On a count mismatch, all captured lines are printed to show what was actually logged.
        ASSERT_EQ(lines.size(), c.logs.size()) << fmt::format("{}", fmt::join(lines, "\n"));
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.logs[i];
            // A "..." suffix means a prefix match: the dots are stripped and only that many
            // leading characters are compared, so parser detail after "unreadable (" may vary.
            if (want.ends_with("..."))
                EXPECT_EQ(lines[i].substr(0, want.size() - 3), want.substr(0, want.size() - 3));
            else
                EXPECT_EQ(lines[i], want);
        }
        // The .broken file must exist exactly when the case put posts.json aside or had one placed
        // beforehand.
        EXPECT_EQ(fs::exists(dir / "posts.json.broken"), c.aside != Aside::none || c.broken_before);
        if (c.aside == Aside::moved) {
            EXPECT_FALSE(fs::exists(dir / "posts.json"));
        }
        if (c.aside != Aside::none) {
            // The aside copy holds the original bytes, including any entries that were dropped.
            EXPECT_EQ(read_file(dir / "posts.json.broken"), *c.file);
        }
    }
}

// A dropped entry's media stays protected after a later save rewrites posts.json without that
// entry, because the next start still reads posts.json.broken.
TEST_F(PostStoreTest, DroppedEntriesAreKeptAsideAndTheirFilesSurviveTheNextStart) {
    std::string text = to_pretty(Json::array({post_json("a", "done"), Json{{"id", "bad"}, {"media", Json::array({media_json("bad.png")})}}}));
    std::ofstream(posts_file()) << text;
    fs::create_directories(media());
    std::ofstream(media() / "bad.png") << "x";
    { WakeReceiver w = load_posts(t.app()); }
    EXPECT_EQ(read_file(t.dir() / "posts.json.broken"), text);
    // A later save writes the readable posts only; the next start still keeps the file.
    save_posts(t.app());
    TestApp second;
    // Copying both files into a second app's directory stands in for the next start.
    fs::copy(t.dir() / "posts.json", second.dir() / "posts.json");
    fs::copy(t.dir() / "posts.json.broken", second.dir() / "posts.json.broken");
    fs::create_directories(second.dir() / "media");
    std::ofstream(second.dir() / "media" / "bad.png") << "x";
    { WakeReceiver w = load_posts(second.app()); }
    EXPECT_TRUE(fs::exists(second.dir() / "media" / "bad.png"));
}

// Pruning sets mediaPruned and saves straight away, but it leaves the media list in the record.
TEST_F(PostStoreTest, PruneSavesTheMarkedList) {
    std::ofstream(posts_file()) << to_pretty(Json::array({post_json("old", "done", cutoff - 1, {"old.png"})}));
    { WakeReceiver w = load_posts(t.app()); }
    Json saved = parse_json(read_file(posts_file()));
    EXPECT_EQ(saved[0]["mediaPruned"], true);
    EXPECT_EQ(saved[0]["media"].size(), 1u);  // the list itself stays
}

// A directory named posts.json.tmp makes the atomic write fail; lines[0] is the pruning notice and
// lines[1] the warning, and the in-memory flag stays set.
TEST_F(PostStoreTest, PruneSaveFailureIsLoggedAndStartGoesOn) {
    std::ofstream(posts_file()) << to_pretty(Json::array({post_json("old", "done", cutoff - 1, {"old.png"})}));
    fs::create_directories(t.dir() / "posts.json.tmp");
    LogCapture logs;
    { WakeReceiver w = load_posts(t.app()); }
    auto lines = logs.take();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 returns 0 only when the line starts with the given prefix.
    EXPECT_EQ(lines[1].rfind("WARN tessaline_lib::posts] saving posts.json after pruning failed: ", 0), 0u) << lines[1];
    EXPECT_TRUE(t->state<PostStore>().posts.lock()->items[0].media_pruned);
}

// Absent optional fields take defaults, unknown keys such as "extra" and "future" are ignored and
// not written back, and the int64 extremes round-trip unchanged.
TEST_F(PostStoreTest, RecordsReadLenientlyAndWriteTheirKeysInOrder) {
    Json stored = {{"id", "p"},
                   {"text", "t"},
                   {"scheduledAt", -5},
                   {"createdAt", 9223372036854775807},
                   {"status", "failed"},
                   {"results", Json::array({Json{{"target", {{"platform", "tiktok"}, {"profile", "a b"}}}, {"state", "failed"}},
                                            Json{{"target", target_json("linkedin")},
                                                 {"state", "posted"},
                                                 {"message", "ok (sent late)"},
                                                 {"finishedAt", 12},
                                                 {"uncertain", true},
                                                 {"text", "own"},
                                                 {"extra", 1}}})},
                   {"future", "ignored"}};
    ScheduledPost post = read_scheduled_post(stored);
    // A target with no userAgent reads as mobile, although target_json writes desktop.
    EXPECT_EQ(post.results[0].target.user_agent, UserAgentMode::mobile);
    EXPECT_EQ(post.results[0].message, "");
    EXPECT_FALSE(post.results[0].finished_at);
    EXPECT_FALSE(post.results[0].uncertain);
    EXPECT_FALSE(post.results[0].text);
    EXPECT_TRUE(post.media.empty());
    EXPECT_FALSE(post.media_pruned);
    // Writing emits keys in a fixed order, gives every result message, finishedAt and uncertain,
    // and includes "text" only when the result has one.
    EXPECT_EQ(to_compact(to_json(post)),
              "{\"id\":\"p\",\"text\":\"t\",\"scheduledAt\":-5,\"createdAt\":9223372036854775807,\"status\":\"failed\","
              "\"results\":[{\"target\":{\"platform\":\"tiktok\",\"profile\":\"a b\",\"userAgent\":\"mobile\"},"
              "\"state\":\"failed\",\"message\":\"\",\"finishedAt\":null,\"uncertain\":false},"
              "{\"target\":{\"platform\":\"linkedin\",\"profile\":\"default\",\"userAgent\":\"desktop\"},\"state\":\"posted\","
              "\"message\":\"ok (sent late)\",\"finishedAt\":12,\"uncertain\":true,\"text\":\"own\"}],\"media\":[],"
              "\"mediaPruned\":false}");
    // The key joins platform and profile with '|' and leaves the user agent out.
    EXPECT_EQ(target_key(post.results[0].target), "tiktok|a b");
}

// Each value must make read_scheduled_post throw JsonReadError with this exact message; a
// successful read counts as a failure.
TEST_F(PostStoreTest, UnreadableRecords) {
    struct Case {
        const char* what;
        Json value;
        std::string error;
    } cases[] = {
        {"time past i64", [] { Json p = post_json("a", "done"); p["scheduledAt"] = 9223372036854775808ull; return p; }(),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"time as text", [] { Json p = post_json("a", "done"); p["createdAt"] = "1"; return p; }(),
         "invalid type: string \"1\", expected i64"},
        {"platform in capitals", [] { Json p = post_json("a", "done"); p["results"][0]["target"]["platform"] = "X"; return p; }(),
         "unknown variant `X`, expected one of `x`, `threads`, `facebook`, `linkedin`, `instagram`, `tiktok`"},
        {"target without profile", [] { Json p = post_json("a", "done"); p["results"][0]["target"].erase("profile"); return p; }(),
         "missing field `profile`"},
        {"result state unknown", [] { Json p = post_json("a", "done"); p["results"][0]["state"] = "queued"; return p; }(),
         "unknown variant `queued`, expected one of `pending`, `posting`, `posted`, `failed`"},
        {"negative size", [] { Json p = post_json("a", "done", now, {"a.png"}); p["media"][0]["size"] = -1; return p; }(),
         "invalid value: integer `-1`, expected u64"},
        {"media without file", [] { Json p = post_json("a", "done", now, {"a.png"}); p["media"][0].erase("file"); return p; }(),
         "missing field `file`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            read_scheduled_post(c.value);
            ADD_FAILURE() << "read";
        } catch (const JsonReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Saving must produce exactly to_pretty of the list and remove the temporary file once it has been
// moved into place.
TEST_F(PostStoreTest, SaveWritesPrettyThroughTheTemporaryFile) {
    auto& store = t->state<PostStore>();
    store.posts.lock()->items.push_back(read_scheduled_post(post_json("a", "pending")));
    save_posts(t.app());
    std::string text = read_file(posts_file());
    EXPECT_EQ(text, to_pretty(Json::array({post_json("a", "pending")})));
    // Shows two-space indentation for an array element and four spaces for its keys.
    EXPECT_NE(text.find("\n  {\n    \"id\": \"a\""), std::string::npos);
    EXPECT_FALSE(fs::exists(t.dir() / "posts.json.tmp"));
}

// 8 threads × 8 changes give 64 posts; every change must survive, and the file must equal the
// final in-memory list.
TEST_F(PostStoreTest, ConcurrentChangesAllReachTheFile) {
    auto& store = t->state<PostStore>();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 8; ++k)
                change_posts(t.app(), [&](std::vector<ScheduledPost>& posts) {
                    posts.push_back(read_scheduled_post(post_json(fmt::format("p{}-{}", i, k), "pending")));
                    return true;
                });
        });
    }
    for (auto& th : threads) th.join();
    Json saved = parse_json(read_file(posts_file()));
    EXPECT_EQ(saved, to_json(store.posts.lock()->items));
    EXPECT_EQ(saved.size(), 64u);
}

// A writer that waits at the door of the disk until the test lets it through, then fails or
// writes as the test says.
struct HeldWriter {
    // All fields are guarded by this mutex, and cv signals both arrivals and releases.
    std::mutex mutex;
    std::condition_variable cv;
    int entered = 0;
    int let_through = 0;
    // A true entry makes that save throw; once the queue is empty, every save writes.
    std::deque<bool> fail;  // one per save; empty: write

    void install(PostStore& store) {
        // The seam captures this, so the HeldWriter must outlive every save that can reach it.
        store.file_writer_seam = [this](const fs::path& path, std::string_view text) {
            bool failing = false;
            {
                std::unique_lock l(mutex);
                // Arrival number: the n-th writer waits until n releases have happened, so
                // releases admit writers in arrival order.
                int me = ++entered;
                // Wakes wait_entered, which sleeps on the same condition variable.
                cv.notify_all();
                cv.wait(l, [&] { return let_through >= me; });
                if (!fail.empty()) {
                    failing = fail.front();
                    fail.pop_front();
                }
            }
            // The throw happens after the lock is released, so a failing writer never leaves the
            // mutex held.
            if (failing) throw Error("failed to write posts.json.tmp: No space left on device (os error 28)");
            // Otherwise the seam does a real atomic write through a sibling file with the json.tmp
            // extension.
            write_file_atomic(path, text, with_extension(path, "json.tmp"));
        };
    }
    void wait_entered(int n) {
        std::unique_lock l(mutex);
        // The 30-second limit turns a hang into a test failure.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return entered >= n; }));
    }
    void release_one() {
        std::lock_guard l(mutex);
        ++let_through;
        cv.notify_all();
    }
};

// While a change is on its way to disk nobody sees it; a change that fails is never seen, and
// a change that waited for its turn meanwhile is neither lost nor undone by it.
TEST_F(PostStoreTest, AChangeIsSeenOnlyOnceItIsOnDisk) {
    // Registering the commands lets t.call reach create_post, list_posts and cancel_post.
    register_all_commands(t->commands());
    WakeReceiver wake = load_posts(t.app());
    auto& store = t->state<PostStore>();
    // Replacing the items directly changes memory without saving.
    store.posts.lock()->items = {read_scheduled_post(post_json("sending", "posting")),
                                 read_scheduled_post(post_json("queued", "pending", now + 600'000))};
    HeldWriter writer;
    // create_post's save fails and the scheduler's save, which arrives second, is written.
    writer.fail = {true, false};
    writer.install(store);

    Json req{{"text", "new"}, {"targets", Json::array({target_json()})}};
    CommandReply created;
    // create_post blocks inside the held writer, so it runs on its own thread.
    std::thread command([&] { created = t.call("create_post", Json{{"req", req}}); });
    writer.wait_entered(1);
    // The post being saved is in no answer and no look of the scheduler's.
    EXPECT_EQ(parse_json(t.call("list_posts").json_text).size(), 2u);
    auto pending = [&] {
        std::vector<std::string> ids;
        for (auto& p : store.posts.lock()->items)
            if (p.status == PostStatus::pending) ids.push_back(p.id);
        return ids;
    };
    // "sending" is posting and the new post is not yet visible, so only "queued" is pending.
    EXPECT_EQ(pending(), std::vector<std::string>{"queued"});
    // The scheduler records an outcome meanwhile; it waits for its turn.
    std::thread scheduler([&] {
        change_posts(
            t.app(),
            [](std::vector<ScheduledPost>& posts) {
                // Marks the first result of "sending" as posted.
                posts[0].results[0].state = TargetState::posted;
                return true;
            },
            Unsaved::kept);
    });
    writer.release_one();  // the new post's save fails
    command.join();
    // The text of the Error thrown by the seam becomes the reply's error.
    EXPECT_EQ(created.kind, CommandReply::Kind::error);
    EXPECT_EQ(created.error, "failed to write posts.json.tmp: No space left on device (os error 28)");
    // The scheduler's save reaches the writer only after create_post's failed save has finished.
    writer.wait_entered(2);
    writer.release_one();  // the outcome's save goes through
    scheduler.join();

    // The failed post is gone, the scheduler's change is kept, and the file matches memory.
    auto posts = store.posts.lock()->items;
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].results[0].state, TargetState::posted);
    EXPECT_EQ(posts[1].id, "queued");
    EXPECT_EQ(parse_json(read_file(posts_file())), to_json(posts));
    // Neither change woke the scheduler or sent a post-update event to the web views.
    EXPECT_EQ(wake.drain(), 0u);
    EXPECT_EQ(t.web_views.events_named(post_update_event).size(), 0u);
}

// A save blocked by a posts.json.tmp directory throws PostsNotSaved and emits one save_failed
// event, but with Unsaved::kept the change stays in memory.
TEST_F(PostStoreTest, AKeptChangeThatCouldNotBeSavedIsWrittenByTheNextSave) {
    register_all_commands(t->commands());
    auto& store = t->state<PostStore>();
    store.posts.lock()->items = {read_scheduled_post(post_json("a", "posting")), read_scheduled_post(post_json("b", "pending"))};
    fs::create_directories(t.dir() / "posts.json.tmp");
    EXPECT_THROW(change_posts(
                     t.app(),
                     [](std::vector<ScheduledPost>& posts) {
                         posts[0].results[0].state = TargetState::posted;
                         return true;
                     },
                     Unsaved::kept),
                 PostsNotSaved);
    EXPECT_EQ(store.posts.lock()->items[0].results[0].state, TargetState::posted);
    EXPECT_EQ(t.web_views.events_named(save_failed_event).size(), 1u);
    EXPECT_FALSE(fs::exists(posts_file()));
    fs::remove(t.dir() / "posts.json.tmp");
    // Once the obstacle is removed, cancel_post's save writes both the cancellation and the
    // earlier kept change.
    EXPECT_EQ(t.call("cancel_post", Json{{"id", "b"}}).kind, CommandReply::Kind::json);
    Json saved = parse_json(read_file(posts_file()));
    EXPECT_EQ(saved[0]["results"][0]["state"], "posted");
    EXPECT_EQ(saved[1]["status"], "cancelled");
}

// The repair turns the post back to pending and makes the pressed target failed and uncertain,
// with finished_at taken from the clock.
TEST_F(PostStoreTest, ARepairedClickedTargetIsFailedAndUncertain) {
    Json clicked = result_json("posting", "");
    clicked["uncertain"] = true;
    std::ofstream(posts_file()) << to_pretty(Json::array({post_json("a", "posting", now - 9, {}, Json::array({clicked}))}));
    WakeReceiver wake = load_posts(t.app());
    auto posts = t->state<PostStore>().posts.lock()->items;
    ASSERT_EQ(posts.size(), 1u);
    const TargetResult& r = posts[0].results.at(0);
    EXPECT_EQ(posts[0].status, PostStatus::pending);
    EXPECT_EQ(r.state, TargetState::failed);
    EXPECT_TRUE(r.uncertain);
    EXPECT_EQ(r.message, "Post was pressed but the site never confirmed");
    EXPECT_EQ(r.finished_at, now);
}

TEST_F(PostStoreTest, RemovalEventHasDeletedBeforeId) {
    emit_post_removed(t.app(), "abc");
    auto events = t.web_views.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "corkboard://post-update");
    // The payload lists "deleted" before "id".
    EXPECT_EQ(events[0].payload, "{\"deleted\":true,\"id\":\"abc\"}");
}

// wake_scheduler never blocks; each wake is counted, the first is consumed by wait_for, and drain
// returns the remaining 999.
TEST_F(PostStoreTest, WakeChannelNeverBlocksAndCountsWakeUps) {
    auto& store = t->state<PostStore>();
    // Before load_posts there is no sender, so this call does nothing.
    wake_scheduler(store);  // no sender yet: nothing happens
    WakeReceiver receiver = load_posts(t.app());
    for (int i = 0; i < 1000; ++i) wake_scheduler(store);
    EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0)), WakeReceiver::Wait::woken);
    EXPECT_EQ(receiver.drain(), 999u);
    // After draining, nothing is left, so a 1 ms wait times out.
    EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(1)), WakeReceiver::Wait::timed_out);
    std::thread waker([&] {
        // The delay makes the wake arrive while the main thread is already waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake_scheduler(store);
    });
    EXPECT_EQ(receiver.wait_for(std::chrono::seconds(10)), WakeReceiver::Wait::woken);
    waker.join();
    // Once the sender is dropped, the receiver learns so.
    store.wake.lock()->reset();
    EXPECT_EQ(receiver.wait_for(std::chrono::seconds(10)), WakeReceiver::Wait::disconnected);
}

// Once the receiver is dropped, wake_scheduler returns quietly, and sending through the
// still-stored sender returns false.
TEST_F(PostStoreTest, WakeAfterTheReceiverEndedIsIgnored) {
    { WakeReceiver receiver = load_posts(t.app()); }
    wake_scheduler(t->state<PostStore>());
    // Copies the sender out of the locked slot so send runs without holding the lock.
    auto sender = *t->state<PostStore>().wake.lock();
    ASSERT_TRUE(sender);
    EXPECT_FALSE(sender->send());
}

}  // namespace
}  // namespace tessaline::testing
