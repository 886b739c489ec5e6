// Posting end to end on the real engine: the real scheduler thread and the real poster driver
// with the poster script, against loopback fixture composers that count every Post press.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "gui/gui_harness.hpp"
#include "gui/poster_engine.hpp"
#include "lib/files.hpp"
#include "media/media.hpp"
#include "posts/post_store.hpp"
#include "posts/poster.hpp"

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
        bool site_uploads = false;  // the site sends the file it was handed to /_kit/upload
    } cases[] = {
        {"text only", "", 0, PostStatus::done, "posted at ...", 1, false},
        {"with an image of two pieces", "", 1'600'000, PostStatus::done, "posted at ...", 1, false},
        {"with an image of three pieces the site uploads", R"({"upload":true})", 2'200'001, PostStatus::done,
         "posted at ...", 1, false, true},
        {"the site goes back to its feed after Post", R"({"after":"navigate"})", 0, PostStatus::done, "posted at ...",
         1, false},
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
        if (c.site_uploads) {
            std::optional<std::string> uploaded;
            for (auto& r : sites.at(Platform::x)->requests())
                if (r.path == "/_kit/upload") uploaded = r.body;
            ASSERT_TRUE(uploaded.has_value());
            EXPECT_TRUE(*uploaded == read_file(media_file_path(*app, media[0]))) << "the site got other bytes";
        }
        EXPECT_TRUE(poster_views().empty()) << "the poster's view is closed";
    }
    // One notification per finished post; the last comes right after its post is finished.
    EXPECT_TRUE(pump_until([&] { return notifier.shown().size() >= std::size(cases); }, 10s));
    EXPECT_EQ(notifier.shown().size(), std::size(cases));
    EXPECT_EQ(notifier.shown()[0].first, "Posted to X");
    EXPECT_EQ(notifier.shown()[0].second, "Hello from text only");
}

// The wait for the site's word after Post grows with the attachments: 20 s, and 2 s for each
// started MiB, so 30 s for a 5 MiB image. A site that takes the image in and confirms 24.6 s
// after Post is recorded posted; one that never confirms still fails, uncertain, once the
// longer wait is over.
TEST_F(PosterOnTheEngine, TheWaitForTheSitesWordGrowsWithTheAttachments) {
    struct Case {
        std::string what;
        std::string options;
        PostStatus status;
        std::string message;
        bool uncertain;
        std::chrono::seconds at_least;  // from the press until the post is recorded
    } cases[] = {
        {"a site that confirms 24.6 s after Post", R"({"confirmPerMiB":4800})", PostStatus::done, "posted at ...", false, 24s},
        {"a site that never confirms", R"({"after":"silent"})", PostStatus::failed, "site did not confirm the post", true,
         29s},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(Platform::x, c.options);
        int before = presses(Platform::x);
        ScheduledPost post =
            send({Platform::x, "default", UserAgentMode::desktop}, "Late word", {stage_png("large.png", 5 * 1'048'576)});
        auto recorded = std::chrono::steady_clock::now();
        ASSERT_EQ(post.results.size(), 1u);
        EXPECT_EQ(post.status, c.status);
        expect_message(post.results[0].message, c.message);
        EXPECT_EQ(post.results[0].uncertain, c.uncertain);
        ASSERT_EQ(new_presses(Platform::x, before, 1), 1);
        EXPECT_EQ(last_press(Platform::x)["files"][0]["size"], 5 * 1'048'576);
        std::chrono::steady_clock::time_point pressed{};
        for (auto& r : sites.at(Platform::x)->requests())
            if (r.path == "/_kit/posted") pressed = r.at;
        EXPECT_GT(recorded - pressed, c.at_least);
    }
}

// Nobody can answer a dialog in the poster's hidden view: each is answered at once, and the run
// goes on as the poster decides. One that says something before Post ends the run with nothing
// pressed, naming the site's text; one after Post leaves the post to the site's word; the
// question before leaving lets the site go on to its feed. The poster's deadline is out of reach
// here: a page held by its dialog would never finish its run.
TEST_F(PosterOnTheEngine, TheSitesDialogsAreAnsweredAtOnce) {
    const std::string before_post = " before Post was pressed — not posted";
    struct Case {
        std::string what;
        std::string options;
        PostStatus status;
        std::string message;  // exact, or a prefix ending in "..."
        int presses;
        bool uncertain;
        std::string answer;  // what the dialog answered the page, as JSON; empty: no dialog of the site's own
    } cases[] = {
        {"an alert before Post", R"({"dialog":{"kind":"alert","text":"Something went wrong","when":"load"}})",
         PostStatus::failed, R"(the site showed "Something went wrong")" + before_post, 0, false, R"("undefined")"},
        {"a confirm before Post", R"({"dialog":{"kind":"confirm","text":"Discard the draft?","when":"load"}})",
         PostStatus::failed, R"(the site showed "Discard the draft?")" + before_post, 0, false, "false"},
        {"a prompt before Post", R"({"dialog":{"kind":"prompt","text":"Your name?","when":"load"}})",
         PostStatus::failed, R"(the site showed "Your name?")" + before_post, 0, false, "null"},
        {"an alert as Post is pressed, then the site confirms",
         R"({"dialog":{"kind":"alert","text":"Something went wrong","when":"press"}})", PostStatus::done,
         "posted at ...", 1, false, R"("undefined")"},
        {"an alert as Post is pressed, then the site's error",
         R"({"after":"error","dialog":{"kind":"alert","text":"Try later","when":"press"}})", PostStatus::failed,
         R"(Something went wrong, but don’t fret — let’s give it another shot.; the site showed "Try later")", 1, true,
         R"("undefined")"},
        {"the question before leaving as the site goes back to its feed after Post",
         R"({"after":"navigate","leave":true})", PostStatus::done, "posted at ...", 1, false, ""},
    };
    start_scheduler_without_deadline();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(Platform::x, c.options);
        int before = presses(Platform::x);
        size_t seen = sites.at(Platform::x)->requests().size();
        ScheduledPost post = send({Platform::x, "default", UserAgentMode::desktop}, "Hello from " + c.what, {});
        ASSERT_EQ(post.results.size(), 1u);
        EXPECT_EQ(post.status, c.status);
        expect_message(post.results[0].message, c.message);
        EXPECT_EQ(post.results[0].uncertain, c.uncertain);
        EXPECT_EQ(new_presses(Platform::x, before, c.presses), c.presses);
        std::vector<std::string> answers;
        auto requests = sites.at(Platform::x)->requests();
        for (size_t i = seen; i < requests.size(); ++i)
            if (requests[i].path == "/_kit/dialog") answers.push_back(parse_json(requests[i].body)["answer"].dump());
        EXPECT_EQ(answers, c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer});
    }
}

// A composer whose site raises an alert holds nothing behind it: the post's next target is tried
// right after it, and so is the next post. The deadline is out of reach, as above.
TEST_F(PosterOnTheEngine, ATargetWhoseSiteRaisesADialogHoldsNothingBehindIt) {
    set_options(Platform::x, R"({"dialog":{"kind":"alert","text":"Something went wrong","when":"load"}})");
    const PostTarget x{Platform::x, "default", UserAgentMode::desktop};
    const PostTarget threads{Platform::threads, "default", UserAgentMode::desktop};
    std::string first = create({x, threads}, "First, to both", {}).id;
    std::string second = create({threads}, "Second, to Threads", {}).id;
    start_scheduler_without_deadline();
    ASSERT_TRUE(pump_until([&] { return finished() && poster_views().empty(); }, 150s));
    std::map<std::string, ScheduledPost> by_id;
    for (auto& p : stored()) by_id[p.id] = p;
    ASSERT_EQ(by_id[first].results.size(), 2u);
    EXPECT_EQ(by_id[first].results[0].state, TargetState::failed);
    EXPECT_EQ(by_id[first].results[0].message,
              R"(the site showed "Something went wrong" before Post was pressed — not posted)");
    EXPECT_FALSE(by_id[first].results[0].uncertain);
    EXPECT_EQ(by_id[first].results[1].state, TargetState::posted);
    EXPECT_EQ(by_id[second].status, PostStatus::done);
    EXPECT_EQ(new_presses(Platform::x, 0, 0), 0);
    EXPECT_EQ(new_presses(Platform::threads, 0, 2), 2);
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

// The page's own scripts try every way to write the outcome; the status lives in the poster's
// world, out of their reach, so the run ends with the poster script's own verdict: this composer
// never holds the text, and Post is never pressed.
class PageForgingTheOutcome : public PosterOnTheEngine {
protected:
    void expect_our_verdict(std::initializer_list<const char*> ways) {
        start_scheduler_now();
        for (const char* how : ways) {
            SCOPED_TRACE(how);
            set_options(Platform::x, fmt::format(R"({{"prefill":false,"forge":"{}"}})", how));
            int before = presses(Platform::x);
            ScheduledPost post = send({Platform::x, "default", UserAgentMode::desktop}, "never forged", {});
            ASSERT_EQ(post.results.size(), 1u);
            EXPECT_EQ(post.status, PostStatus::failed);
            EXPECT_EQ(post.results[0].message, "composer opened but the text did not pre-fill");
            EXPECT_FALSE(post.results[0].uncertain);
            EXPECT_EQ(new_presses(Platform::x, before, 0), 0);
        }
    }
};

TEST_F(PageForgingTheOutcome, ReplacingOrEditingThePostersObjectChangesNothing) {
    expect_our_verdict({"replace", "ready", "define", "edit"});
}

TEST_F(PageForgingTheOutcome, SerialisersEventsAndMessagesChangeNothing) {
    expect_our_verdict({"tojson", "events", "message", "all"});
}

// A composer that cannot be loaded at all says so at once, with the address and the reason.
TEST_F(PosterOnTheEngine, AComposerThatCannotLoadFailsAtOnceWithItsReason) {
    LoopbackSite untrusted;
    // A port that was free a moment ago: nothing listens there.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    std::string closed = fmt::format("https://localhost:{}", ntohs(address.sin_port));
    struct Case {
        std::string what;
        std::string origin;
        std::string reason;  // a part of the engine's text
    } cases[] = {
        {"nothing listens on the port", closed, "Could not connect"},
        {"the name does not resolve", "https://composer.invalid", "resolv"},
        {"the certificate is not trusted", untrusted.origin(), "its certificate is not signed by a known authority"},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->state<CorkboardState>().site_provider = [origin = c.origin](Platform) {
            return loopback_column_site(origin + "/");
        };
        auto started = std::chrono::steady_clock::now();
        ScheduledPost post = send({Platform::x, "default", UserAgentMode::desktop}, "unreachable", {});
        ASSERT_EQ(post.results.size(), 1u);
        const TargetResult& r = post.results[0];
        EXPECT_EQ(r.state, TargetState::failed);
        std::string address = c.origin + "/intent/post?text=unreachable";
        EXPECT_EQ(r.message.rfind("could not load " + address + ": ", 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
        EXPECT_FALSE(r.uncertain);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "not the composer's 45 s wait";
    }
}

// The poster's web process ending ends the run at once; whether Post was pressed decides
// whether the post may be out.
TEST_F(PosterOnTheEngine, TheComposersWebProcessEndingFailsTheTarget) {
    struct Case {
        std::string what;
        std::string options;
        bool after_press;
    } cases[] = {
        {"while the composer is still being built", R"({"delay":20000})", false},
        {"after Post was pressed", R"({"after":"silent"})", true},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_options(Platform::x, c.options);
        int before = presses(Platform::x);
        size_t requests_before = sites.at(Platform::x)->requests().size();
        auto composer_loaded = [&] {
            auto requests = sites.at(Platform::x)->requests();
            for (size_t i = requests_before; i < requests.size(); ++i)
                if (requests[i].path == "/_kit/kit.js") return true;
            return false;
        };
        std::string id = create({{Platform::x, "default", UserAgentMode::desktop}}, "ended under it", {}).id;
        if (c.after_press) ASSERT_TRUE(pump_until([&] { return presses(Platform::x) > before; }, 60s));
        else ASSERT_TRUE(pump_until(composer_loaded, 60s));
        pump_for(300ms);
        auto posters = poster_views();
        ASSERT_EQ(posters.size(), 1u);
        ASSERT_TRUE(desktop->find_child(posters[0]));
        auto started = std::chrono::steady_clock::now();
        webkit_web_view_terminate_web_process(desktop->child_view(posters[0]));
        ASSERT_TRUE(pump_until([&] { return finished() && poster_views().empty(); }, 30s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "ended at once, not at the deadline";
        ScheduledPost post = stored().back();
        ASSERT_EQ(post.id, id);
        EXPECT_EQ(post.results[0].state, TargetState::failed);
        EXPECT_EQ(post.results[0].message, "the composer's web process ended (ended by the program)");
        EXPECT_EQ(post.results[0].uncertain, c.after_press);
        EXPECT_EQ(presses(Platform::x) - before, c.after_press ? 1 : 0);
    }
}

// Nobody watches the poster's page: it never opens a file chooser, not even for a real click
// whose page asks for one. (The poster script's trap only sees clicks; `showPicker` reaches the
// engine, which refuses it.)
TEST_F(PosterOnTheEngine, ThePostersPageOpensNoFileChooser) {
    // Shown in the window, where the pointer reaches it.
    setenv(show_poster_variable, "", 1);
    struct Unset {
        ~Unset() { unsetenv(show_poster_variable); }
    } unset;
    auto choosers = [] {
        int n = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) || (title && std::string_view(title) == "Select Files")) ++n;
        }
        g_list_free(windows);
        return n;
    };
    struct Case {
        std::string what;
        std::string open;  // the page's way to open the picker
    } cases[] = {
        {"showPicker", "input.showPicker()"},
        {"a click on the file input", "input.click()"},
    };
    start_scheduler_now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A page that opens a picker on a click, then turns into a login wall, which ends the run.
        sites.at(Platform::x)->page("/intent/post", R"(<!doctype html><html><body style="margin:0">
<button id="open" style="position:fixed;left:0;top:0;width:500px;height:300px">open</button>
<input type="file" id="file" style="position:fixed;top:400px">
<script>
  document.getElementById("open").addEventListener("click", () => {
    fetch("/_kit/clicked", { method: "POST", keepalive: true });
    const input = document.getElementById("file");
    )" + c.open + R"(;
  });
  setTimeout(() => {
    const wall = document.createElement("input");
    wall.setAttribute("autocomplete", "username");
    document.body.append(wall);
  }, 6000);
</script></body></html>)");
        size_t seen = sites.at(Platform::x)->requests().size();
        auto asked = [&](const std::string& path) {
            auto requests = sites.at(Platform::x)->requests();
            for (size_t i = seen; i < requests.size(); ++i)
                if (requests[i].path == path) return true;
            return false;
        };
        create({{Platform::x, "default", UserAgentMode::desktop}}, "no picker", {});
        ASSERT_TRUE(pump_until([&] { return asked("/intent/post") && poster_views().size() == 1; }, 60s));
        pump_for(1500ms);
        // The view sits at (0, 44) in the window, which sits at the screen's origin.
        ASSERT_EQ(std::system("xdotool mousemove 200 150 click 1"), 0);
        ASSERT_TRUE(pump_until([&] { return asked("/_kit/clicked"); }, 10s)) << "the click never reached the page";
        pump_for(1s);
        EXPECT_EQ(choosers(), 0);
        ASSERT_TRUE(pump_until([&] { return finished() && poster_views().empty(); }, 60s));
        EXPECT_EQ(stored().back().results.at(0).message, "not logged in on this profile — log in from the column first");
    }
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
