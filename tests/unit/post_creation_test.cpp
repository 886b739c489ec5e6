/*
 * Drives create_post through a TestApp with a fixed clock and checks what a request must pass and
 * what an accepted post becomes. The PostCreation fixture stages sparse files in media under
 * counted ids and builds requests and targets as JSON, which the cases feed in one at a time. The
 * cases cover each network's limits on text, counted in code points, and on attachment count, size
 * and type, what may stand in a staged file's place, the allowed time window and which error is
 * reported first. PostReplacement adds a file writer seam that records or fails each save. It
 * checks that an edit replaces a still pending original in one save, and that nothing changes when
 * the original has left the queue or the save fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "lib/files.hpp"
#include "posts/post_creation.hpp"
#include "posts/post_store.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

// Fixed clock in milliseconds; a post with no scheduled time is stored at this time.
constexpr int64_t now = 1'800'000'000'000;

class PostCreation : public ::testing::Test {
public:
    void SetUp() override {
        register_all_commands(t->commands());
        t->set_clock([] { return static_cast<uint64_t>(now); });
        fs::create_directories(t.dir() / "media");
    }

    // A staged file of `size` bytes (sparse, so large sizes cost nothing) and its attachment.
    Json staged(const std::string& name, const std::string& mime, uint64_t size) {
        // Ids count up per fixture, m1, m2 and so on, so no two staged files share a name.
        std::string id = fmt::format("m{}", ++m_count);
        // The file takes the extension extension_for_mime gives, or "bin" when it gives none for
        // the type.
        std::string file = id + "." + std::string(extension_for_mime(mime).value_or("bin"));
        { std::ofstream(t.dir() / "media" / file); }
        fs::resize_file(t.dir() / "media" / file, size);
        // The page's claims are fixed at kind image and size 1 whatever the file is;
        // StoresSavesEmitsAndWakes shows the core replacing both.
        return Json{{"id", id}, {"name", name}, {"mime", mime}, {"kind", "image"}, {"size", 1}, {"file", file}};
    }
    static Json target(const char* platform, const char* profile = "default", const char* ua = "desktop") {
        // Defaults: profile "default" and a desktop user agent.
        return Json{{"platform", platform}, {"profile", profile}, {"userAgent", ua}};
    }
    // create_post takes the whole request under the key "req".
    CommandReply create(Json req) { return t.call("create_post", Json{{"req", std::move(req)}}); }
    static Json req(std::string text, Json targets, Json media = Json::array()) {
        return Json{{"text", std::move(text)}, {"targets", std::move(targets)}, {"media", std::move(media)}};
    }

    TestApp t;
    int m_count = 0;
};

// 1 << 20 is 1,048,576 bytes; the messages below report MB and GB in steps of this size.
constexpr uint64_t MiB = 1 << 20;

TEST_F(PostCreation, ChecksAgainstEachNetworksLimits) {
    struct Case {
        const char* what;
        // Takes the fixture so the staged files are made as the case runs, each with a fresh id.
        std::function<Json(PostCreation&)> request;
        std::string error;  // empty: accepted
    };
    auto text_of = [](size_t n, const char* unit = "a") {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    std::vector<Case> cases = {
        {"X at 280 code points", [&](auto&) { return req(text_of(280, "\u00e9"), Json::array({target("x")})); }, ""},
        {"X at 281", [&](auto&) { return req(text_of(281), Json::array({target("x")})); }, "X allows 280 characters; this post has 281"},
        {"an emoji of several code points counts each",
         [&](auto&) { return req(text_of(279) + "\U0001F44D\U0001F3FD", Json::array({target("x")})); },
         "X allows 280 characters; this post has 281"},
        {"Threads at 501", [&](auto&) { return req(text_of(501), Json::array({target("threads")})); },
         "Threads allows 500 characters; this post has 501"},
        {"LinkedIn at 3001", [&](auto&) { return req(text_of(3001), Json::array({target("linkedin")})); },
         "LinkedIn allows 3000 characters; this post has 3001"},
        {"Facebook at 63207", [&](auto&) { return req(text_of(63207), Json::array({target("facebook")})); },
         "Facebook allows 63206 characters; this post has 63207"},
        {"Instagram at 2201, before its attachment rule",
         [&](auto&) { return req(text_of(2201), Json::array({target("instagram")})); },
         "Instagram allows 2200 characters; this post has 2201"},
        {"TikTok at 4001",
         [&](auto& f) {
             // TikTok needs a video, so one is attached to reach the length check.
             return req(text_of(4001), Json::array({target("tiktok")}), Json::array({f.staged("v.mp4", "video/mp4", 10)}));
         },
         "TikTok allows 4000 characters; this post has 4001"},
        {"a variant over the limit counts, not the post text",
         [&](auto&) {
             // Variants are keyed "platform|profile"; the variant, not the post text, is held to
             // that target's limit.
             Json r = req("short", Json::array({target("x")}));
             r["variants"] = Json{{"x|default", text_of(281)}};
             return r;
         },
         "X allows 280 characters; this post has 281"},
        {"a variant within the limit lets a long post text through",
         [&](auto&) {
             // A post text of 281 passes because X gets the short variant; the post text itself is
             // still held to the longest limit of any network.
             Json r = req(text_of(281), Json::array({target("x")}));
             r["variants"] = Json{{"x|default", "short"}};
             return r;
         },
         ""},
        {"five images on X",
         [&](auto& f) {
             Json media = Json::array();
             // Five images against X's four.
             for (int i = 0; i < 5; ++i) media.push_back(f.staged(fmt::format("{}.png", i), "image/png", 10));
             return req("hi", Json::array({target("x")}), media);
         },
         "X allows 4 attachments; this post has 5"},
        {"two videos on TikTok",
         [&](auto& f) {
             return req("hi", Json::array({target("tiktok")}),
                        Json::array({f.staged("a.mp4", "video/mp4", 10), f.staged("b.mp4", "video/mp4", 10)}));
         },
         "TikTok allows 1 attachments; this post has 2"},
        {"an X image over 5 MB",
         [&](auto& f) { return req("hi", Json::array({target("x")}), Json::array({f.staged("big.png", "image/png", 6 * MiB)})); },
         "X allows images up to 5 MB; `big.png` is 6 MB"},
        {"an X image of exactly 5 MB",
         [&](auto& f) { return req("hi", Json::array({target("x")}), Json::array({f.staged("ok.png", "image/png", 5 * MiB)})); }, ""},
        {"a Facebook image over 30 MB",
         [&](auto& f) {
             return req("hi", Json::array({target("facebook")}), Json::array({f.staged("big.jpg", "image/jpeg", 31 * MiB)}));
         },
         "Facebook allows images up to 30 MB; `big.jpg` is 31 MB"},
        {"a Threads video over 1 GB",
         [&](auto& f) {
             // 1536 MiB divided by 1024 is reported as 1.5 GB, to one decimal place.
             return req("hi", Json::array({target("threads")}), Json::array({f.staged("v.mov", "video/quicktime", 1536 * MiB)}));
         },
         "Threads allows videos up to 1.0 GB; `v.mov` is 1.5 GB"},
        {"a LinkedIn video over 5 GB",
         [&](auto& f) {
             // 5121 MiB is about 5.0009 GB, so the message rounds it to 5.0 GB, the same figure as
             // the limit it is over.
             return req("hi", Json::array({target("linkedin")}), Json::array({f.staged("v.mp4", "video/mp4", 5121 * MiB)}));
         },
         "LinkedIn allows videos up to 5.0 GB; `v.mp4` is 5.0 GB"},
        {"an X GIF over 15 MB",
         [&](auto& f) { return req("hi", Json::array({target("x")}), Json::array({f.staged("g.gif", "image/gif", 16 * MiB)})); },
         "X allows GIFs up to 15 MB; `g.gif` is 16 MB"},
        {"a GIF on Facebook",
         [&](auto& f) { return req("hi", Json::array({target("facebook")}), Json::array({f.staged("g.gif", "image/gif", 10)})); },
         "Facebook does not accept GIF uploads (`g.gif`)"},
        {"an image on TikTok",
         [&](auto& f) { return req("hi", Json::array({target("tiktok")}), Json::array({f.staged("p.png", "image/png", 10)})); },
         "TikTok does not accept image uploads (`p.png`)"},
        {"two images on X",
         [&](auto& f) {
             // A PNG and a WebP pass together on X; still images may be mixed.
             return req("hi", Json::array({target("x")}),
                        Json::array({f.staged("a.png", "image/png", 10), f.staged("b.webp", "image/webp", 10)}));
         },
         ""},
        {"an image and a GIF on X",
         [&](auto& f) {
             // On X and LinkedIn a GIF or video must be alone; Threads takes an image and a video
             // together, as a later case shows.
             return req("hi", Json::array({target("x")}),
                        Json::array({f.staged("a.png", "image/png", 10), f.staged("g.gif", "image/gif", 10)}));
         },
         "on X a GIF or video has to be the only attachment"},
        {"one GIF alone on X",
         [&](auto& f) { return req("hi", Json::array({target("x")}), Json::array({f.staged("g.gif", "image/gif", 10)})); }, ""},
        {"an image and a video on LinkedIn",
         [&](auto& f) {
             return req("hi", Json::array({target("linkedin")}),
                        Json::array({f.staged("a.png", "image/png", 10), f.staged("v.mp4", "video/mp4", 10)}));
         },
         "on LinkedIn a GIF or video has to be the only attachment"},
        {"an image and a video on Threads",
         [&](auto& f) {
             return req("hi", Json::array({target("threads")}),
                        Json::array({f.staged("a.png", "image/png", 10), f.staged("v.mp4", "video/mp4", 10)}));
         },
         ""},
        {"text alone to Instagram", [&](auto&) { return req("hi", Json::array({target("instagram")})); },
         "Instagram posts need a photo or video \u2014 text alone cannot be posted there"},
        {"text alone to TikTok", [&](auto&) { return req("hi", Json::array({target("tiktok")})); },
         "TikTok posts need a video \u2014 text alone cannot be posted there"},
        {"a video to TikTok",
         [&](auto& f) { return req("", Json::array({target("tiktok")}), Json::array({f.staged("v.mp4", "video/mp4", 10)})); }, ""},
        {"the first failing target decides",
         [&](auto&) { return req(text_of(600), Json::array({target("facebook"), target("threads"), target("x")})); },
         "Threads allows 500 characters; this post has 600"},
        {"an attachment fault comes before a target fault",
         [&](auto& f) {
             // The same attachment twice is refused although 600 characters would also fail on X:
             // attachments are checked before targets.
             Json m = f.staged("a.png", "image/png", 10);
             return req(text_of(600), Json::array({target("x")}), Json::array({m, m}));
         },
         "`a.png` is attached twice"},
        {"a past time only after every target passed",
         [&](auto&) {
             // scheduledAt 0 is far in the past, yet the text length on X is reported first.
             Json r = req(text_of(300), Json::array({target("x")}));
             r["scheduledAt"] = 0;
             return r;
         },
         "X allows 280 characters; this post has 300"},
    };
    // Targets are checked in request order: Facebook passes 600 characters and Threads fails them,
    // so the Threads message comes before X is tried. A refused case must answer exactly the first
    // check it fails.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = create(c.request(*this));
        if (c.error.empty()) {
            EXPECT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
        } else {
            EXPECT_EQ(reply.kind, CommandReply::Kind::error);
            EXPECT_EQ(reply.error, c.error);
        }
    }
}

TEST_F(PostCreation, FirstChecksAndAttachmentChecks) {
    Json png = staged("a.png", "image/png", 3);
    // Staged under a JPEG type, then claimed as PNG, so the claimed type no longer matches the
    // staged file.
    Json jpg_as_png = staged("b.png", "image/jpeg", 3);
    jpg_as_png["mime"] = "image/png";
    Json gone = staged("gone.png", "image/png", 3);
    // Staged and then deleted, so the attachment names a file that is no longer there.
    fs::remove(t.dir() / "media" / gone["file"].get<std::string>());
    // A copy of png with a new id and a file name that leaves the media folder.
    Json dotted = png;
    dotted["id"] = "other";
    dotted["file"] = "../x.png";
    // A type with no accepted upload; it gets the same message as a mismatch.
    Json unknown_type = staged("c.pdf", "application/pdf", 3);
    // What can stand in a staged file's place: none of it is read, and each is named.
    auto replaced = [&](const char* name, const std::function<void(const fs::path&)>& plant) {
        Json m = staged(name, "image/png", 3);
        fs::path path = t.dir() / "media" / m["file"].get<std::string>();
        fs::remove(path);
        plant(path);
        return std::pair{m, path.string()};
    };
    auto [link, link_path] = replaced("link.png", [&](const fs::path& p) {
        // The link points at a real file with content, yet create_post refuses it as a link
        // instead of following it.
        std::ofstream(t.dir() / "elsewhere.png") << "abc";
        fs::create_symlink(t.dir() / "elsewhere.png", p);
    });
    auto [fifo, fifo_path] = replaced("fifo.png", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); });
    auto [folder, folder_path] = replaced("folder.png", [](const fs::path& p) { fs::create_directory(p); });
    struct Case {
        const char* what;
        Json request;
        std::string error;
    } cases[] = {
        {"white space only, no attachments, no targets", req(" \n\u3000", Json::array()), "the post is empty"},
        {"no targets", req("hi", Json::array()), "pick at least one target"},
        {"same id twice names the second", [&] {
             // The second copy keeps the same id under another name, and the message names the
             // second.
             Json second = png;
             second["name"] = "second.png";
             return req("hi", Json::array({target("x")}), Json::array({png, second}));
         }(), "`second.png` is attached twice"},
        {"a file outside the folder", req("hi", Json::array({target("x")}), Json::array({dotted})),
         "invalid media file name `../x.png`"},
        {"a file that is gone", req("hi", Json::array({target("x")}), Json::array({gone})),
         "`gone.png` is no longer staged; attach it again"},
        {"a link in place of the file", req("hi", Json::array({target("x")}), Json::array({link})),
         "`link.png`: " + link_path + " is a symbolic link, not a regular file"},
        {"a FIFO in place of the file", req("hi", Json::array({target("x")}), Json::array({fifo})),
         "`fifo.png`: " + fifo_path + " is a FIFO, not a regular file"},
        {"a folder in place of the file", req("hi", Json::array({target("x")}), Json::array({folder})),
         "`folder.png`: " + folder_path + " is a folder, not a regular file"},
        {"type does not match the file", req("hi", Json::array({target("x")}), Json::array({jpg_as_png})),
         "`b.png`: type does not match its file"},
        {"an unaccepted type", req("hi", Json::array({target("x")}), Json::array({unknown_type})),
         "`c.pdf`: type does not match its file"},
        {"a request without targets", Json{{"text", "hi"}},
         "invalid args `req` for command `create_post`: missing field `targets`"},
        {"a bad user agent", req("hi", Json::array({target("x", "default", "phone")})),
         "invalid args `req` for command `create_post`: unknown variant `phone`, expected `desktop` or `mobile`"},
    };
    // Text that is only white space, a non-ASCII space included, counts as empty, and that check
    // comes before the target check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(create(c.request).error, c.error);
    }
    // Not one of these requests stored, saved or sent anything.
    EXPECT_TRUE(t->state<PostStore>().posts.lock()->items.empty());
    EXPECT_TRUE(t.web_views.events().empty());
    EXPECT_FALSE(fs::exists(t.dir() / "posts.json"));
}

TEST_F(PostCreation, StoresSavesEmitsAndWakes) {
    // The receiver is taken before the post is made, so the one wake it gets is counted.
    WakeReceiver wake = load_posts(t.app());
    // The name has a folder part and a tab, the kind claims video and the size claims 1; the
    // stored attachment is expected to read cat.png, image and 1234.
    Json png = staged("photos/cat\t.png", "image/png", 1234);
    png["kind"] = "video";
    png["size"] = 1;
    // x|default appears twice, mobile then desktop; only the first is kept, so three results
    // remain.
    Json r = req("  hello  ", Json::array({target("x", "default", "mobile"), target("threads"), target("x", "default", "desktop"),
                                          target("linkedin", "work")}),
                 Json::array({png}));
    // Variants are trimmed: "own text" is kept for Threads, while X's trims to the post text and
    // LinkedIn's to nothing, so neither of those is stored.
    r["variants"] = Json{{"threads|default", "  own text "}, {"x|default", " hello "}, {"linkedin|work", "  "}};
    auto reply = create(r);
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    Json post = parse_json(reply.json_text);
    // Leading and trailing spaces are trimmed from the post text.
    EXPECT_EQ(post["text"], "hello");
    EXPECT_EQ(post["status"], "pending");
    EXPECT_EQ(post["scheduledAt"], now);
    EXPECT_EQ(post["createdAt"], now);
    EXPECT_EQ(post["mediaPruned"], false);
    ASSERT_EQ(post["results"].size(), 3u);  // x|default once, with the first user agent
    EXPECT_EQ(post["results"][0]["target"]["userAgent"], "mobile");
    EXPECT_FALSE(post["results"][0].contains("text"));  // a variant equal to the text is none
    EXPECT_EQ(post["results"][1]["text"], "own text");
    EXPECT_FALSE(post["results"][2].contains("text"));  // blank
    EXPECT_EQ(to_compact(post["results"][0]),
              "{\"target\":{\"platform\":\"x\",\"profile\":\"default\",\"userAgent\":\"mobile\"},\"state\":\"pending\","
              "\"message\":\"\",\"finishedAt\":null,\"uncertain\":false}");
    // What the page sent about the file is replaced by what the core knows.
    EXPECT_EQ(post["media"][0]["kind"], "image");
    EXPECT_EQ(post["media"][0]["size"], 1234);
    EXPECT_EQ(post["media"][0]["name"], "cat.png");
    EXPECT_EQ(post["media"][0]["id"], png["id"]);

    // posts.json holds exactly this one post, and the single event's payload is the reply text
    // itself.
    EXPECT_EQ(parse_json(read_file(t.dir() / "posts.json")), Json::array({post}));
    auto events = t.web_views.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "corkboard://post-update");
    EXPECT_EQ(events[0].payload, reply.json_text);
    EXPECT_EQ(wake.drain(), 1u);
}

TEST_F(PostCreation, PastTimeBoundary) {
    Json r = req("hi", Json::array({target("x")}));
    // One minute back is the earliest time allowed: 60,000 ms back passes and 60,001 is refused.
    r["scheduledAt"] = now - 60'000;
    auto reply = create(r);
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    EXPECT_EQ(parse_json(reply.json_text)["scheduledAt"], now - 60'000);
    r["scheduledAt"] = now - 60'001;
    EXPECT_EQ(create(r).error, "the scheduled time is in the past");
    // Ten years ahead, 86,400,000 ms a day times 3650, is accepted.
    r["scheduledAt"] = now + 86'400'000LL * 3650;
    EXPECT_EQ(create(r).kind, CommandReply::Kind::json);
    // A null time falls back to now.
    r["scheduledAt"] = nullptr;
    EXPECT_EQ(parse_json(create(r).json_text)["scheduledAt"], now);
    // A fractional number fails argument parsing, before any time check.
    r["scheduledAt"] = 1.5;
    EXPECT_EQ(create(r).error, "invalid args `req` for command `create_post`: invalid type: floating point `1.5`, expected i64");
}

TEST_F(PostCreation, WhiteSpaceTextWithAnAttachmentStoresAnEmptyText) {
    // Text of spaces and a tab with one attachment is accepted for Instagram and stored as "".
    Json r = req(" \t ", Json::array({target("instagram")}), Json::array({staged("a.jpg", "image/jpeg", 5)}));
    auto reply = create(r);
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    EXPECT_EQ(parse_json(reply.json_text)["text"], "");
}

TEST_F(PostCreation, ASaveFailureQueuesNothingAndIsShown) {
    WakeReceiver wake = load_posts(t.app());
    // The same folder at posts.json.tmp: every save fails.
    fs::create_directories(t.dir() / "posts.json.tmp");
    // Pressed again and again: none of the attempts is kept to go out later.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto reply = create(req("hi", Json::array({target("x")})));
        EXPECT_EQ(reply.kind, CommandReply::Kind::error);
    }
    // Three refused attempts leave the list empty, three save_failed events and no wake.
    EXPECT_TRUE(t->state<PostStore>().posts.lock()->items.empty());
    EXPECT_TRUE(t.web_views.events_named(post_update_event).empty());
    EXPECT_EQ(t.web_views.events_named(save_failed_event).size(), 3u);
    EXPECT_EQ(wake.drain(), 0u);
}

// The post text is stored even when every target has its own, so it is held to a limit too:
// the longest text any network takes (Facebook's).
TEST_F(PostCreation, ThePostTextIsHeldToTheLongestLimitOfAnyNetwork) {
    // Both targets get short variants, so only the post text's own limit is at stake: 63,206
    // passes and 63,207 is refused.
    Json variants{{"x|default", "short for X"}, {"threads|default", "short for Threads"}};
    for (auto [length, error] : {std::pair<size_t, std::string>{63'206, ""},
                                 {63'207, "the post text has 63207 characters; no network takes more than 63206"}}) {
        SCOPED_TRACE(length);
        Json r = req(std::string(length, 'a'), Json::array({target("x"), target("threads")}));
        r["variants"] = variants;
        EXPECT_EQ(create(r).error, error);
    }
}

// An edit names the post it replaces: the original, still pending, leaves the list in the save
// that stores the edit; one that has left the queue is refused, and nothing is stored.
class PostReplacement : public PostCreation {
public:
    void SetUp() override {
        PostCreation::SetUp();
        // The receiver is taken after the base SetUp, so it counts this fixture's wakes.
        wake.emplace(load_posts(t.app()));
        // The seam replaces the posts.json writer: with save_error set it throws that text,
        // otherwise it records the text and writes it, so saves holds every save made.
        t->state<PostStore>().file_writer_seam = [this](const fs::path& path, std::string_view text) {
            if (!save_error.empty()) throw Error(save_error);
            saves.emplace_back(text);
            write_file(path, std::string(text));
        };
    }

    // The original with a staged file of its own, and an unrelated post.
    void store(PostStatus original_status) {
        // Both posts are put in memory only; neither is saved to posts.json.
        original = stored_post("orig", original_status, staged("orig.png", "image/png", 3));
        other = stored_post("other", PostStatus::pending, staged("other.png", "image/png", 3));
        t->state<PostStore>().posts.lock()->items = {original, other};
    }

    ScheduledPost stored_post(const std::string& id, PostStatus status, const Json& media) {
        ScheduledPost p;
        p.id = id;
        p.text = "text of " + id;
        // A minute ahead of the clock, so neither post is in the past.
        p.scheduled_at = p.created_at = now + 60'000;
        p.status = status;
        // One pending X result, read through the same parsers a request goes through.
        p.results = {TargetResult{read_post_target(target("x")), TargetState::pending, "", std::nullopt, false, std::nullopt}};
        p.media = read_media_list(Json::array({media}));
        return p;
    }

    Json edit_of(const std::string& id) {
        // Each edit stages its own copy.png, a file apart from the original's.
        Json r = req("edited", Json::array({target("x")}), Json::array({staged("copy.png", "image/png", 3)}));
        r["replaces"] = id;
        return r;
    }

    std::vector<ScheduledPost> items() { return t->state<PostStore>().posts.lock()->items; }
    // Looks only at the first attachment; at throws if the post has none.
    bool media_exists(const ScheduledPost& p) { return fs::exists(t.dir() / "media" / p.media.at(0).file); }

    std::optional<WakeReceiver> wake;
    std::vector<std::string> saves;
    std::string save_error;
    ScheduledPost original, other;
};

TEST_F(PostReplacement, APendingOriginalIsReplacedInOneSave) {
    store(PostStatus::pending);
    auto reply = create(edit_of("orig"));
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    ScheduledPost edited = read_scheduled_post(parse_json(reply.json_text));
    EXPECT_EQ(edited.text, "edited");
    EXPECT_NE(edited.id, "orig");
    // One save, holding the edit and no longer the original; the other post keeps its place.
    ASSERT_EQ(saves.size(), 1u);
    // The original leaves and the edit is appended after "other", all in the one save.
    EXPECT_EQ(parse_json(saves[0]), to_json(std::vector<ScheduledPost>{other, edited}));
    EXPECT_EQ(items(), (std::vector<ScheduledPost>{other, edited}));
    // The page hears of the edit, then of the original's removal, whose file goes with it.
    auto events = t.web_views.events_named(post_update_event);
    ASSERT_EQ(events.size(), 2u);
    // The edit's event comes first, then the original's removal.
    EXPECT_EQ(events[0].payload, reply.json_text);
    EXPECT_EQ(events[1].payload, R"({"deleted":true,"id":"orig"})");
    // The original's file goes with it; the other post's file and the edit's stay.
    EXPECT_FALSE(media_exists(original));
    EXPECT_TRUE(media_exists(other));
    EXPECT_TRUE(media_exists(edited));
    EXPECT_EQ(wake->drain(), 1u);

    // A null `replaces` is a new post.
    Json plain = req("new", Json::array({target("x")}));
    // A null replaces is taken as no original at all.
    plain["replaces"] = nullptr;
    ASSERT_EQ(create(plain).kind, CommandReply::Kind::json);
    EXPECT_EQ(items().size(), 3u);
}

TEST_F(PostReplacement, AnOriginalThatLeftTheQueueIsRefusedAndNothingIsStored) {
    struct Case {
        std::optional<PostStatus> status;  // none: no post has the id
        std::string error;
    } cases[] = {
        {PostStatus::posting, "the original post is being sent right now"},
        {PostStatus::done, "the original post has already gone out"},
        {PostStatus::failed, "the original post was already sent and failed"},
        {PostStatus::cancelled, "the original post was cancelled"},
        {std::nullopt, "the original post is no longer there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // store stages both files again each time, so every case starts from a fresh original with
        // the given status.
        store(c.status.value_or(PostStatus::pending));
        // For the missing case only "other" is left, so no post has the id.
        if (!c.status) t->state<PostStore>().posts.lock()->items = {other};
        auto before = items();
        saves.clear();
        size_t events = t.web_views.events().size();
        Json request = edit_of("orig");
        std::string copy = request["media"][0]["file"];
        auto reply = create(request);
        EXPECT_EQ(reply.error, c.error);
        // Every such message starts with original_left_queue_lead.
        EXPECT_EQ(reply.error.rfind(original_left_queue_lead, 0), 0u);
        EXPECT_EQ(items(), before);
        EXPECT_TRUE(saves.empty());
        EXPECT_EQ(t.web_views.events().size(), events);
        EXPECT_EQ(wake->drain(), 0u);
        // The original's file stays with its record; the page keeps or discards the edit's.
        EXPECT_TRUE(media_exists(original));
        EXPECT_TRUE(fs::exists(t.dir() / "media" / copy));
    }
    // A request that fails its own checks says so first.
    store(PostStatus::done);
    // With a done original, the text length error still comes first: the request's own checks run
    // before the original is looked up.
    Json too_long = edit_of("orig");
    too_long["text"] = std::string(281, 'a');
    EXPECT_EQ(create(too_long).error, "X allows 280 characters; this post has 281");
    Json bad = edit_of("orig");
    // A non-string replaces fails argument parsing.
    bad["replaces"] = 5;
    EXPECT_EQ(create(bad).error, "invalid args `req` for command `create_post`: invalid type: integer `5`, expected a string");
}

TEST_F(PostReplacement, AFailedSaveStoresNothingAndKeepsTheOriginal) {
    store(PostStatus::pending);
    save_error = "No space left on device";
    auto reply = create(edit_of("orig"));
    // The seam's message comes back unchanged as the reply's error.
    EXPECT_EQ(reply.error, "No space left on device");
    // The original and "other" stay, in their order.
    EXPECT_EQ(items(), (std::vector<ScheduledPost>{original, other}));
    EXPECT_TRUE(media_exists(original));
    EXPECT_TRUE(t.web_views.events_named(post_update_event).empty());
    EXPECT_EQ(t.web_views.events_named(save_failed_event).size(), 1u);
    EXPECT_EQ(wake->drain(), 0u);
    // The original is still the one that goes out, and can still be replaced.
    save_error.clear();
    // With saving restored, the same edit replaces the original: two posts, "other" first.
    ASSERT_EQ(create(edit_of("orig")).kind, CommandReply::Kind::json);
    EXPECT_EQ(items().size(), 2u);
    EXPECT_EQ(items()[0].id, "other");
}

}  // namespace
}  // namespace tessaline::testing
