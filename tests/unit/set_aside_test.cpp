/*
 * Tests how loading the corkboard and the post list sets damaged files aside. Each case writes the
 * app data and media folders, runs one loader and compares the files and media names it leaves. A
 * damaged file moves to the first free name among .broken, .broken.1, .broken.2 and so on, and no
 * earlier copy is overwritten. When the list loads, media named by neither the list nor a kept
 * copy is removed. A second test has eight threads set files aside onto one name at once.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "columns/corkboard_store.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

enum class Step { corkboard, posts };

// Builds an attachment whose id, name and file are all the given file name, so the post list names
// that file as media.
Json attachment_json(const std::string& file) {
    return Json{{"id", file}, {"name", file}, {"mime", "image/png"}, {"kind", "image"}, {"size", 1}, {"file", file}};
}

// with_a_bad_entry appends an entry that has only id and media; the case names call the result a
// list with a dropped entry.
std::string posts_text(const std::vector<std::string>& files, bool with_a_bad_entry = false) {
    Json media = Json::array();
    for (auto& f : files) media.push_back(attachment_json(f));
    Json post{{"id", "p"},         {"text", "hello"}, {"scheduledAt", 1}, {"createdAt", 1},
              {"status", "failed"}, {"results", Json::array()}, {"media", media}};
    Json list = Json::array({post});
    if (with_a_bad_entry) list.push_back(Json{{"id", "bad"}, {"media", Json::array({attachment_json("bad.png")})}});
    return to_pretty(list);
}

// Maps each regular file's name to its contents, so comparisons catch a wrong name as well as a
// copy with the wrong text. Subfolders such as media are left out.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path());
    return out;
}

// Returns names only, and an empty set when the folder is absent, where a bare directory_iterator
// would throw.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    if (fs::exists(dir))
        for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(SetAside, DamagedFilesNeverReplaceAnEarlierCopy) {
    const std::string good_posts = posts_text({"listed.png"});
    const std::string dropping_posts = posts_text({"listed.png"}, true);
    struct Case {
        std::string name;
        Step step;
        std::map<std::string, std::string> before;  // the app data folder
        std::set<std::string> media_before;
        std::map<std::string, std::string> after;
        std::set<std::string> media_after;
    } cases[] = {
        {"corkboard, first mishap", Step::corkboard, {{"corkboard.json", "{broken"}}, {},
         {{"corkboard.json.broken", "{broken"}}, {}},
        {"corkboard, second mishap", Step::corkboard,
         {{"corkboard.json", "{again"}, {"corkboard.json.broken", "{first"}}, {},
         {{"corkboard.json.broken", "{first"}, {"corkboard.json.broken.1", "{again"}}, {}},
        {"corkboard, a later mishap after a copy was deleted by hand", Step::corkboard,
         {{"corkboard.json", "{third"}, {"corkboard.json.broken.1", "{second"}}, {},
         {{"corkboard.json.broken", "{third"}, {"corkboard.json.broken.1", "{second"}}, {}},
        {"posts, first mishap", Step::posts, {{"posts.json", "[{"}}, {"kept.png"},
         {{"posts.json.broken", "[{"}}, {"kept.png"}},
        {"posts, second mishap", Step::posts, {{"posts.json", "[{again"}, {"posts.json.broken", "[{first"}}, {},
         {{"posts.json.broken", "[{first"}, {"posts.json.broken.1", "[{again"}}, {}},
        {"posts, third mishap", Step::posts,
         {{"posts.json", "{}"}, {"posts.json.broken", "a"}, {"posts.json.broken.1", "b"}}, {},
         {{"posts.json.broken", "a"}, {"posts.json.broken.1", "b"}, {"posts.json.broken.2", "{}"}}, {}},
        {"posts, a dropped entry beside an earlier copy", Step::posts,
         {{"posts.json", dropping_posts}, {"posts.json.broken", "[{first"}}, {"listed.png", "bad.png"},
         {{"posts.json", dropping_posts}, {"posts.json.broken", "[{first"}, {"posts.json.broken.1", dropping_posts}},
         {"listed.png", "bad.png"}},
        {"posts, the same dropped entry at the next start", Step::posts,
         {{"posts.json", dropping_posts}, {"posts.json.broken", dropping_posts}}, {"listed.png", "bad.png"},
         {{"posts.json", dropping_posts}, {"posts.json.broken", dropping_posts}}, {"listed.png", "bad.png"}},
        {"posts, every kept copy keeps the files it names", Step::posts,
         {{"posts.json", good_posts},
          {"posts.json.broken", "[{\"file\":\"first.png\""},
          {"posts.json.broken.1", "[{\"file\":\"second.png\""},
          {"posts.json.broken.7", "third.png"},
          {"posts.json.broken.x", "not a copy: fourth.png"}},
         {"listed.png", "first.png", "second.png", "third.png", "fourth.png", "orphan.png"},
         {{"posts.json", good_posts},
          {"posts.json.broken", "[{\"file\":\"first.png\""},
          {"posts.json.broken.1", "[{\"file\":\"second.png\""},
          {"posts.json.broken.7", "third.png"},
          {"posts.json.broken.x", "not a copy: fourth.png"}},
         {"listed.png", "first.png", "second.png", "third.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        // Binary mode writes each text byte for byte, so the after map can be compared exactly.
        for (auto& [name, text] : c.before) std::ofstream(t.dir() / name, std::ios::binary) << text;
        fs::create_directories(t.dir() / "media");
        for (auto& name : c.media_before) std::ofstream(t.dir() / "media" / name) << "x";
        if (c.step == Step::corkboard) {
            // In the first posts case, kept.png survives although nothing names it, because the
            // list was damaged and no media is removed. In the last case, orphan.png and
            // fourth.png go, since "posts.json.broken.x" does not count as a copy.
            ASSERT_NO_THROW(load_corkboard(t.app()));
        } else {
            // Only the effects on disk are checked; the returned receiver is dropped at the end of
            // the branch.
            WakeReceiver wake = load_posts(t.app());
        }
        EXPECT_EQ(files_in(t.dir()), c.after);
        EXPECT_EQ(names_in(t.dir() / "media"), c.media_after);
    }
}

// Eight threads set aside eight different files onto the same first name at once. If two took the
// same free name, one copy would overwrite the other, leaving fewer than eight copies or fewer
// than eight distinct contents.
TEST(SetAside, SettingAsideAtOnceTakesOneNameEach) {
    TestApp t;
    fs::path first = t.dir() / "posts.json.broken";
    constexpr int writers = 8;
    for (int i = 0; i < writers; ++i) std::ofstream(t.dir() / fmt::format("damaged{}", i)) << i;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] { set_aside(t.dir() / fmt::format("damaged{}", i), first); });
    for (auto& th : threads) th.join();
    std::set<std::string> contents;
    // The files hold the distinct texts "0" to "7", so the set has eight members only if every
    // file survived as its own copy.
    for (auto& kept : set_aside_copies(first)) contents.insert(read_file(kept));
    EXPECT_EQ(contents.size(), static_cast<size_t>(writers));
    EXPECT_EQ(set_aside_copies(first).size(), static_cast<size_t>(writers));
}

}  // namespace
}  // namespace tessaline::testing
