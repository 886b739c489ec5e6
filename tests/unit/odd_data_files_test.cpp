/*
 * Checks that each reader of a data file refuses a FIFO, a folder or a file over its limit found
 * at its path, without reading it. Each Kind ties a file to its size limit, the start-up step that
 * reads it and what its rule expects. That is the value left in memory, the log line that names
 * the file, and a .broken path the file is moved to, or none when it is discarded. The main test
 * plants each oddity in a fresh TestApp, runs the step under a LogCapture, and checks the log, the
 * path and the set-aside copy. The remaining tests apply the same oddities to update.json and to a
 * cached blob, and drive read_file_if_exists directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>

#include "columns/corkboard_store.hpp"
#include "lib/data_limits.hpp"
#include "lib/encoding.hpp"
#include "lib/files.hpp"
#include "posts/post_store.hpp"
#include "rules/rules_cache.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"
#include "unit/fakes/update_rig.hpp"
#include "update/update_state.hpp"

namespace tessaline::testing {
namespace {

// What can stand where a data file should be. The readers of old blocked for good on a FIFO
// and read a huge file whole.
enum class Oddity { fifo, folder, too_large };

// Text for SCOPED_TRACE, so a failure says which oddity was planted; the empty string after the
// switch is reached only by a value outside the three enumerators.
const char* oddity_name(Oddity o) {
    switch (o) {
        case Oddity::fifo: return "a FIFO";
        case Oddity::folder: return "a folder";
        case Oddity::too_large: return "too large";
    }
    return "";
}

// A file over the limit is sparse: it takes no room, only its length counts.
void plant(const fs::path& path, Oddity oddity, uint64_t limit) {
    // A failing ASSERT_EQ in this void helper ends plant alone; the calling test goes on to run
    // its step.
    switch (oddity) {
        case Oddity::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
        case Oddity::folder: fs::create_directory(path); break;
        case Oddity::too_large:
            // The file starts with "[" and is then grown with zero bytes to one byte over the
            // limit: with a limit of 10 it is 11 bytes long, one past what the reader allows.
            std::ofstream(path) << "[";
            fs::resize_file(path, limit + 1);
            break;
    }
}

// symlink_status does not follow a link, and with the error_code a missing path gives type
// not_found, so each case answers false once the oddity has been moved or removed. file_size is
// asked only after is_regular_file holds, and an exact match with limit + 1 shows the set-aside
// copy was neither rewritten nor cut.
bool is_what_was_planted(const fs::path& path, Oddity oddity, uint64_t limit) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    switch (oddity) {
        case Oddity::fifo: return status.type() == fs::file_type::fifo;
        case Oddity::folder: return status.type() == fs::file_type::directory;
        case Oddity::too_large: return fs::is_regular_file(status) && fs::file_size(path) == limit + 1;
    }
    return false;
}

// True when any captured line holds part anywhere in it; an empty capture gives false.
bool logged(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Each data file the program reads at start-up, with its limit, the step that reads it, and
// what its kind's rule does with a file that cannot be used.
struct Kind {
    const char* name;
    const char* file;  // in the data folder
    // Bytes allowed; plant makes the too-large file exactly one byte more than this.
    uint64_t limit;
    // Runs the step in `t`; answers what the step left in memory, as text.
    std::function<std::string(TestApp& t)> run;
    std::string in_memory;      // expected answer of `run`
    std::optional<const char*> set_aside;  // where the file goes; nullopt: discarded
    std::string log;            // the line that names the file starts like this
};

// Four kinds: the board, the posts list, the cached rules manifest and its signature; each run
// lambda is handed a fresh TestApp by the test.
std::vector<Kind> kinds() {
    return {
        {"board", "corkboard.json", limits::corkboard_file,
         [](TestApp& t) {
             // No real conversion of the built-in lists: the columns wait for it only.
             t->state<AdblockState>().data.lock()->converter = [](const RulesSnapshot&, std::stop_token) {
                 return FilterConversion{ConvertedFilters{1, "[]"}};
             };
             // With the file refused, the loaded board is expected to equal the compact JSON given
             // below: version 4 with no columns.
             load_corkboard(t.app());
             return to_compact(to_json(copy_corkboard(t.app())));
         },
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[]})", "corkboard.json.broken",
         "ERROR tessaline_lib::columns] corkboard.json is unreadable ("},
        {"posts", "posts.json", limits::posts_file,
         [](TestApp& t) {
             // The list stays empty when posts.json is refused, so the answer is "0 posts".
             WakeReceiver wake = load_posts(t.app());
             return std::to_string(t->state<PostStore>().posts.lock()->items.size()) + " posts";
         },
         "0 posts", "posts.json.broken", "ERROR tessaline_lib::posts] posts.json cannot be read ("},
        {"rules manifest", "rules/manifest.json", limits::rules_manifest,
         [](TestApp& t) {
             // A refused manifest leaves the rules at the version bundled_rules_version() gives.
             init_rules(t.app());
             return std::to_string(current_rules(t.app())->version);
         },
         std::to_string(bundled_rules_version()), std::nullopt,
         "WARN tessaline_lib::rules] rules: discarding the cached bundle: "},
        {"rules signature", "rules/manifest.json.sig", limits::rules_signature,
         [](TestApp& t) {
             // A plain "{}" manifest is written first so init_rules gets as far as the signature
             // file; the expected warning then names manifest.json.sig as the reason the cached
             // bundle is discarded.
             write_file(t.dir() / "rules" / "manifest.json", "{}");
             init_rules(t.app());
             return std::to_string(current_rules(t.app())->version);
         },
         std::to_string(bundled_rules_version()), std::nullopt,
         "WARN tessaline_lib::rules] rules: discarding the cached bundle: manifest.json.sig: "},
    };
}

TEST(OddDataFiles, AreRefusedUnreadNamedAndSetAsideByTheirKindsRule) {
    // Four kinds times three oddities gives twelve runs, each in its own TestApp and data folder.
    for (const Kind& kind : kinds()) {
        for (Oddity oddity : {Oddity::fifo, Oddity::folder, Oddity::too_large}) {
            SCOPED_TRACE(fmt::format("{}: {}", kind.name, oddity_name(oddity)));
            TestApp t;
            fs::path file = t.dir() / kind.file;
            // Makes the rules folder for the nested kinds; create_directories does nothing when
            // the folder is already there.
            fs::create_directories(file.parent_path());
            fs::create_directories(t.dir() / "media");
            // A media file that no stored post lists; it is checked at the end to show that
            // refusing posts.json did not let a sweep delete it.
            std::ofstream(t.dir() / "media" / "listed-elsewhere.png") << "x";
            plant(file, oddity, kind.limit);
            // Capture starts after planting, so the lines taken are the step's own.
            LogCapture logs;
            std::string in_memory = kind.run(t);
            auto lines = logs.take();
            EXPECT_EQ(in_memory, kind.in_memory);
            // Named, and said what it is.
            std::string why = oddity == Oddity::fifo     ? file.string() + " is a FIFO, not a regular file"
                              : oddity == Oddity::folder ? file.string() + " is a folder, not a regular file"
                                                         : file.string() + " is too large: more than " +
                                                               std::to_string(kind.limit) + " bytes";
            EXPECT_TRUE(logged(lines, kind.log)) << fmt::format("{}", fmt::join(lines, "\n"));
            EXPECT_TRUE(logged(lines, why)) << why << "\n" << fmt::format("{}", fmt::join(lines, "\n"));
            // The oddity is gone from the data file's path, moved aside or discarded.
            EXPECT_FALSE(is_what_was_planted(file, oddity, kind.limit));
            if (kind.set_aside) {
                // The set-aside copy is the same kind of thing, and for a too-large file it has
                // the same length.
                EXPECT_TRUE(is_what_was_planted(t.dir() / *kind.set_aside, oddity, kind.limit));
            }
            // Nothing is swept while a posts.json cannot be read: it may list the file.
            EXPECT_TRUE(fs::exists(t.dir() / "media" / "listed-elsewhere.png"));
        }
    }
}

// update.json has one rule for every oddity: it is moved to update.json.broken, a warning names it
// by its full path, and the skipped flag stays false.
TEST(OddDataFiles, AnUpdateStateFileIsSetAsideAndSkipsNothing) {
    for (Oddity oddity : {Oddity::fifo, Oddity::folder, Oddity::too_large}) {
        SCOPED_TRACE(oddity_name(oddity));
        // UpdateRig holds its own TestApp in r.t.
        UpdateRig r;
        fs::path file = r.t.dir() / "update.json";
        plant(file, oddity, limits::update_state_file);
        LogCapture logs;
        init_update_state(r.t.app());
        auto lines = logs.take();
        EXPECT_FALSE(r.t->state<UpdateState>().data.lock()->skipped);
        EXPECT_TRUE(logged(lines, "WARN tessaline_lib::update] update.json is refused (" + file.string()))
            << fmt::format("{}", fmt::join(lines, "\n"));
        EXPECT_TRUE(is_what_was_planted(r.t.dir() / "update.json.broken", oddity, limits::update_state_file));
        EXPECT_FALSE(fs::exists(file));
    }
}

// A cached blob is read only when the entry's hash names a plain file; the limit given to plant is
// the entry's size, so the too-large file is 5 bytes against the 4 of "body".
TEST(OddDataFiles, ACachedBlobThatIsNoPlainFileIsNoValidCopy) {
    TestApp t;
    fs::path blobs = t.dir() / "blobs";
    fs::create_directories(blobs);
    const std::string text = "body";
    FileEntry entry{sha256_hex(text), text.size()};
    for (Oddity oddity : {Oddity::fifo, Oddity::folder, Oddity::too_large}) {
        SCOPED_TRACE(oddity_name(oddity));
        // remove_all clears the last oddity, a folder included, so the next one can be planted at
        // the same path.
        fs::remove_all(blobs / entry.sha256);
        plant(blobs / entry.sha256, oddity, entry.size);
        EXPECT_FALSE(read_cached_blob(blobs, entry));
    }
    fs::remove_all(blobs / entry.sha256);
    // A regular file with the matching text is read back, so the refusals above came from what
    // stood at the path.
    write_file(blobs / entry.sha256, text);
    EXPECT_EQ(read_cached_blob(blobs, entry), text);
}

// The readers themselves, for every kind of file at the path.
TEST(OddDataFiles, TheReaderTakesOnlyRegularFilesWithinTheirLimit) {
    // read_file_if_exists answers the text, nullopt for an absent path, or throws a FileError
    // whose refused() is true.
    TestApp t;
    fs::path dir = t.dir();
    write_file(dir / "ten", "0123456789");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "ten", dir / "link-to-ten");
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir / "link-to-zero");
    // The limit is inclusive: ten bytes pass at 10 and fail at 9. A link is followed: to a regular
    // file it is read, to the FIFO it is refused under the link's own path, and /dev/zero, which
    // never ends, is refused as a character device.
    struct Case {
        const char* name;
        uint64_t limit;
        std::optional<std::string> text;  // nullopt: refused or absent
        std::string error;                // expected text; empty: no error
    } cases[] = {
        {"ten", 10, "0123456789", ""},
        {"ten", 9, std::nullopt, (dir / "ten").string() + " is too large: more than 9 bytes"},
        {"link-to-ten", 10, "0123456789", ""},
        {"fifo", 10, std::nullopt, (dir / "fifo").string() + " is a FIFO, not a regular file"},
        {"link-to-fifo", 10, std::nullopt, (dir / "link-to-fifo").string() + " is a FIFO, not a regular file"},
        {"link-to-zero", 10, std::nullopt, (dir / "link-to-zero").string() + " is a character device, not a regular file"},
        {"folder", 10, std::nullopt, (dir / "folder").string() + " is a folder, not a regular file"},
        {"absent", 10, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // When nothing is thrown the case must expect no error; a throw skips this check and
            // compares the message instead.
            EXPECT_EQ(read_file_if_exists(dir / c.name, c.limit), c.text);
            EXPECT_EQ(c.error, "");
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_TRUE(e.refused());
        }
    }
}

}  // namespace
}  // namespace tessaline::testing
