/*
 * Table tests for the poster's helpers: the composer address and its form encoding, the choice of
 * user agent, the deadline taken from attachment sizes, the reading of the page's status reply,
 * the log form of an outcome, the config and init script, the page script calls, the timeout
 * texts, and how the site's dialogs are named in failure messages. Each test loops over its cases
 * with SCOPED_TRACE naming the case, so a failure shows which row broke.
 */
#include <gtest/gtest.h>

#include "posts/poster.hpp"
#include "unit/fakes/poster_printers.hpp"

namespace tessaline::testing {
namespace {

// 2^20 bytes; the deadline cases are sized in it.
constexpr uint64_t MiB = 1'048'576;

// Where a platform takes text in its address, the text is form-encoded into a fixed path;
// elsewhere the text is left out. The host is lowercased and the default port 443 dropped, while
// 8443 is kept. An address that cannot be parsed throws Error.
TEST(Poster, ComposerAddresses) {
    struct Case {
        Platform platform;
        std::string default_url;
        std::string text;
        std::string address;
    } cases[] = {
        {Platform::x, "https://x.com/home", "hello world", "https://x.com/intent/post?text=hello+world"},
        {Platform::threads, "https://www.threads.com/", "a&b=c", "https://www.threads.com/intent/post?text=a%26b%3Dc"},
        {Platform::linkedin, "https://www.linkedin.com/feed/", "hi", "https://www.linkedin.com/feed/?shareActive=true&text=hi"},
        {Platform::linkedin, "https://www.linkedin.com/feed/", "", "https://www.linkedin.com/feed/?shareActive=true&text="},
        {Platform::x, "https://x.com/home", "", "https://x.com/intent/post?text="},
        {Platform::facebook, "https://www.facebook.com/", "not in the address", "https://www.facebook.com/"},
        {Platform::instagram, "https://www.instagram.com/", "caption", "https://www.instagram.com/"},
        {Platform::tiktok, "https://www.tiktok.com/foryou", "caption", "https://www.tiktok.com/upload"},
        // The host, scheme and port of the site's address; its path and query are not kept.
        {Platform::x, "https://localhost:8443/feed?x=1#top", "t", "https://localhost:8443/intent/post?text=t"},
        {Platform::x, "https://X.COM:443/home", "t", "https://x.com/intent/post?text=t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(composer_url(c.default_url, c.platform, c.text), c.address);
    }
    EXPECT_THROW(composer_url("not an address", Platform::x, "t"), Error);
}

// Letters, digits and * - . _ are kept and a space becomes +. Every other byte, including ~ and
// each UTF-8 byte of a non-ASCII letter, becomes % with two uppercase hex digits, as "é" gives
// %C3%A9.
TEST(Poster, FormEncoding) {
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"+ ~!'()", "%2B+%7E%21%27%28%29"},
        {"{}\"</script>", "%7B%7D%22%3C%2Fscript%3E"},
        {"line\nbreak\ttab", "line%0Abreak%09tab"},
        {"é ✓ \u2028", "%C3%A9+%E2%9C%93+%E2%80%A8"},
        {"100% #tag?&=", "100%25+%23tag%3F%26%3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(form_urlencode(c.text), c.encoded);
    }
}

TEST(Poster, UserAgentFollowsTheTargetOnlyWhereTheSiteHasAMobileForm) {
    for (Platform p : all_platforms()) {
        SCOPED_TRACE(std::string(platform_value(p)));
        // Only these three platforms keep a mobile target as mobile; a desktop target is desktop
        // everywhere.
        bool mobile_site = p == Platform::x || p == Platform::threads || p == Platform::facebook;
        EXPECT_EQ(poster_user_agent({p, "default", UserAgentMode::mobile}),
                  mobile_site ? UserAgentMode::mobile : UserAgentMode::desktop);
        EXPECT_EQ(poster_user_agent({p, "default", UserAgentMode::desktop}), UserAgentMode::desktop);
    }
}

TEST(Poster, Deadline) {
    // Builds attachments that differ only in size, since size is all the deadline reads.
    auto sized = [](std::vector<uint64_t> sizes) {
        std::vector<MediaAttachment> media;
        for (auto s : sizes) media.push_back(MediaAttachment{"id", "n", "image/png", MediaKind::image, s, "f.png"});
        return media;
    };
    // The expectations fit 75 s plus 5 s for each started MiB of the summed sizes, capped at 4450
    // s. For two files of 1.5 MiB, 3 MiB in all: 75 + 3 * 5 = 90. For 874 MiB and a byte, 875 MiB
    // are started, which gives 4450. A sum that overflows also gives the cap.
    struct Case {
        std::string what;
        std::vector<uint64_t> sizes;
        uint64_t seconds;
    } cases[] = {
        {"no attachments", {}, 75},
        {"an empty file", {0}, 75},
        {"one byte", {1}, 80},
        {"exactly 1 MiB", {MiB}, 80},
        {"one byte over 1 MiB", {MiB + 1}, 85},
        {"two files of 1.5 MiB", {MiB + MiB / 2, MiB + MiB / 2}, 90},
        {"512 MiB", {512 * MiB}, 2635},
        {"exactly 875 MiB", {875 * MiB}, 4450},
        {"875 MiB and a byte", {875 * MiB + 1}, 4450},
        {"874 MiB and a byte", {874 * MiB + 1}, 4450},
        {"exactly 874 MiB", {874 * MiB}, 4445},
        {"far more", {1ull << 50}, 4450},
        {"sizes whose sum overflows", {UINT64_MAX, UINT64_MAX}, 4450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(poster_deadline_seconds(sized(c.sizes)), c.seconds);
    }
}

// state is required and must be text. message and boot must be text, and composer and clicked must
// be booleans; missing ones default to empty or false. Unknown keys are ignored even when
// repeated, but a known key given twice rejects the reply. One layer of a JSON string wrapping the
// status is read, two are not.
TEST(Poster, StatusReader) {
    struct Case {
        std::string what;
        std::string reply;
        std::optional<PosterStatus> status;
    } cases[] = {
        {"the five fields", R"({"state":"posting","message":"clicked post","composer":true,"boot":"k1","clicked":true})",
         PosterStatus{"posting", "clicked post", true, "k1", true}},
        {"only the state", R"({"state":"waiting"})", PosterStatus{"waiting", "", false, "", false}},
        {"keys in another order, unknown keys", R"({"since":5,"clicked":false,"mediaReceived":1,"state":"ready","x":{"y":1}})",
         PosterStatus{"ready", "", false, "", false}},
        {"an unknown key given twice", R"({"state":"waiting","since":1,"since":2})", PosterStatus{"waiting", "", false, "", false}},
        {"a state nobody acts on", R"({"state":"sleeping"})", PosterStatus{"sleeping", "", false, "", false}},
        {"a JSON string holding the status", R"("{\"state\":\"posted\",\"message\":\"done\"}")",
         PosterStatus{"posted", "done", false, "", false}},
        {"state missing", R"({"message":"x"})", std::nullopt},
        {"state given twice", R"({"state":"waiting","state":"posted"})", std::nullopt},
        {"clicked given twice", R"({"state":"waiting","clicked":false,"clicked":true})", std::nullopt},
        {"state not a text", R"({"state":3})", std::nullopt},
        {"composer not a flag", R"({"state":"waiting","composer":"yes"})", std::nullopt},
        {"message null", R"({"state":"error","message":null})", std::nullopt},
        {"boot a number", R"({"state":"waiting","boot":12})", std::nullopt},
        {"null: no poster object", "null", std::nullopt},
        {"a list", R"([{"state":"posted"}])", std::nullopt},
        {"not JSON", "{state:", std::nullopt},
        {"a string that is not a status", R"("posted")", std::nullopt},
        {"a string holding a string holding a status", R"("\"{\\\"state\\\":\\\"posted\\\"}\"")", std::nullopt},
        {"a string holding a status with a repeated key", R"("{\"state\":\"a\",\"state\":\"b\"}")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_poster_status(c.reply), c.status);
    }
}

TEST(Poster, LogForm) {
    struct Case {
        PosterOutcome outcome;
        std::string text;
    } cases[] = {
        {PosterOutcome::success("posted at 10:02"), R"(Ok("posted at 10:02"))"},
        {PosterOutcome::success(""), R"(Ok(""))"},
        {PosterOutcome::failure("site said \"no\"\\", false), R"(Err(PostFailure { message: "site said \"no\"\\", clicked: false }))"},
        {PosterOutcome::failure("two\nlines\tand\r\x01\x7f", true),
         R"(Err(PostFailure { message: "two\nlines\tand\r\u{1}\u{7f}", clicked: true }))"},
        {PosterOutcome::success("not logged in — é"), "Ok(\"not logged in — é\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(debug_form(c.outcome), c.text);
    }
}

// The config's keys appear in alphabetical order. Each attachment is given only by name, size and
// type, and pressOnRequest is true both with and without check.
TEST(Poster, ConfigAndInitScript) {
    std::vector<MediaAttachment> media = {
        {"m1", "cat \"1\".jpg", "image/jpeg", MediaKind::image, 2048, "m1.jpg"},
        {"m2", "clip.mp4", "video/mp4", MediaKind::video, 5, "m2.mp4"},
    };
    std::string text = "a {} b {} </script>\u2028 \"q\"";
    std::string config = poster_config("post-abc", text, media, Platform::linkedin, false);
    EXPECT_EQ(config, R"({"check":false,"id":"post-abc","media":[{"name":"cat \"1\".jpg","size":2048,"type":"image/jpeg"},)"
                      R"({"name":"clip.mp4","size":5,"type":"video/mp4"}],"mode":"poster","platform":"linkedin",)"
                      R"("pressOnRequest":true,"text":)" +
                          Json(text).dump(-1, ' ', false) + "}");
    // The text survives a parse, quotes, braces and </script> included.
    EXPECT_EQ(Json::parse(config)["text"], text);

    // The slots are filled by position: braces in the text or in the script are left alone.
    std::string script = "window.f = () => { return '{}'; };";
    // The config is bound to QZ_CONFIG ahead of the script, inside a strict-mode function that
    // calls itself.
    EXPECT_EQ(poster_init_script(config, script),
              "(() => {\n\"use strict\";\nconst QZ_CONFIG = " + config + ";\n" + script + "\n})();");
    EXPECT_EQ(poster_config("post-x", "", {}, Platform::x, true),
              R"({"check":true,"id":"post-x","media":[],"mode":"poster","platform":"x","pressOnRequest":true,"text":""})");
}

TEST(Poster, PageScripts) {
    struct Case {
        size_t index;
        std::string_view piece;
        std::string base64;
    };
    // index and piece travel as named arguments, the piece in base64, so the body stays fixed and
    // no data enters the script text; an empty piece gives empty base64.
    for (const Case& c : {Case{0, "ABC", "QUJD"}, Case{1, std::string_view("\xff\x00", 2), "/wA="}, Case{12, "", ""}}) {
        platform::WebViews::ScriptCall call = receive_call(c.index, c.piece);
        EXPECT_EQ(call.body, "return window.__qzPoster && window.__qzPoster.receive(index, piece);");
        using Arguments = std::vector<std::pair<std::string, platform::WebViews::ScriptValue>>;
        EXPECT_EQ(call.arguments, (Arguments{{"index", static_cast<int64_t>(c.index)}, {"piece", c.base64}}));
    }
    EXPECT_EQ(finish_script(3), "window.__qzPoster && window.__qzPoster.finish(3)");
    // The poll answers null when the poster object is missing, which the status reader rejects.
    EXPECT_STREQ(status_poll_script, "window.__qzPoster ? window.__qzPoster.status : null");
}

TEST(Poster, TimeOutTexts) {
    // Once Post was pressed, the second argument changes nothing and the failure counts as
    // clicked; before a press, it picks between waiting for the composer and waiting for the
    // attachments.
    EXPECT_EQ(timeout_outcome(true, false), PosterOutcome::failure("Post was pressed but the site never confirmed", true));
    EXPECT_EQ(timeout_outcome(true, true), PosterOutcome::failure("Post was pressed but the site never confirmed", true));
    EXPECT_EQ(timeout_outcome(false, false),
              PosterOutcome::failure("timed out waiting for the site's composer (not logged in, or selectors changed?)", false));
    EXPECT_EQ(timeout_outcome(false, true),
              PosterOutcome::failure("timed out while the site was taking the attachments", false));
}

// What the site's dialogs said, as the run's errors name it: the user reads it in the posts
// list, so each text is on one line, short, and named once.
TEST(Poster, WhatTheSitesDialogsSaid) {
    using K = platform::PageDialogKind;
    // The cut keeps 120 characters, counting é as one, and adds an ellipsis: 119 'a', then "é…".
    const std::string long_text = std::string(119, 'a') + "éz tail";
    // spoke is false only when leave boxes alone were shown. Texts are compared after spaces are
    // collapsed, so "Try  again\n" repeats "Try again". At most three are named, then "and more".
    // Blank texts are named by their kind.
    struct Case {
        std::string what;
        std::vector<platform::PageDialog> dialogs;
        std::string text;
        bool spoke;
    } cases[] = {
        {"none", {}, "", false},
        {"an alert", {{K::alert, "Something went wrong"}}, R"(the site showed "Something went wrong")", true},
        {"a leave box only", {{K::leave, "Leave site?"}}, R"(the site showed "Leave site?")", false},
        {"two, then a third", {{K::confirm, "Discard?"}, {K::prompt, "Name?"}, {K::alert, "Done"}},
         R"(the site showed "Discard?", "Name?" and "Done")", true},
        {"a text repeated is named once",
         {{K::alert, "Try again"}, {K::alert, "Try again"}, {K::confirm, "Try  again\n"}},
         R"(the site showed "Try again")", true},
        {"past three", {{K::alert, "1"}, {K::alert, "2"}, {K::alert, "3"}, {K::alert, "4"}, {K::alert, "5"}},
         R"(the site showed "1", "2", "3" and more)", true},
        {"lines, tabs and controls on one line", {{K::alert, "  Oops!\r\n\tPlease\x01try\u2028again.\n"}},
         R"(the site showed "Oops! Please try again.")", true},
        {"a long text keeps its start", {{K::alert, long_text}},
         "the site showed \"" + std::string(119, 'a') + "é…\"", true},
        {"marks that turn the text's direction go", {{K::alert, "abc\u202Edef\u2066g"}},
         R"(the site showed "abcdefg")", true},
        {"quotes and a script end stay text", {{K::alert, R"(say "hi" </script>)"}},
         R"(the site showed "say "hi" </script>")", true},
        {"empty texts by their kind", {{K::alert, ""}, {K::alert, " \n"}, {K::leave, ""}},
         "the site showed an empty alert and an empty leave box", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SiteDialogs dialogs;
        for (const auto& d : c.dialogs) dialogs.add(d);
        EXPECT_EQ(dialogs.text(), c.text);
        EXPECT_EQ(dialogs.spoke(), c.spoke);
        // empty() follows the count of dialogs added, not their texts: blank texts still make it
        // false.
        EXPECT_EQ(dialogs.empty(), c.dialogs.empty());
    }
}

// A failure gets "; the site showed …" after its message, or that text in place of an empty
// message. A success, or a run with no dialogs, is left as it is. The clicked flag is kept as
// given.
TEST(Poster, FailuresNameWhatTheSitesDialogsSaid) {
    SiteDialogs none;
    SiteDialogs said;
    said.add({platform::PageDialogKind::alert, "Something went wrong"});
    struct Case {
        std::string what;
        PosterOutcome outcome;
        const SiteDialogs& dialogs;
        PosterOutcome named;
    } cases[] = {
        {"a failure after a click", timeout_outcome(true, false), said,
         PosterOutcome::failure(
             R"(Post was pressed but the site never confirmed; the site showed "Something went wrong")", true)},
        {"a failure before any", PosterOutcome::failure("composer not found", false), said,
         PosterOutcome::failure(R"(composer not found; the site showed "Something went wrong")", false)},
        {"a failure without a message", PosterOutcome::failure("", false), said,
         PosterOutcome::failure(R"(the site showed "Something went wrong")", false)},
        {"a success stays as it is", PosterOutcome::success("posted"), said, PosterOutcome::success("posted")},
        {"no dialog", PosterOutcome::failure("composer not found", false), none,
         PosterOutcome::failure("composer not found", false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(naming_site_dialogs(c.outcome, c.dialogs), c.named);
    }
    // The text for a run that ended on a dialog before any press, the same one the press tests
    // expect as alert_before_press.
    EXPECT_EQ(dialog_before_press_text(said),
              R"(the site showed "Something went wrong" before Post was pressed — not posted)");
}

}  // namespace
}  // namespace tessaline::testing
