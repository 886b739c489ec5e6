/*
 * Tests loading, migrating, setting aside and saving corkboard.json. Each load case writes a file
 * into a fresh TestApp folder and runs load_corkboard. It then compares the board in memory as
 * compact JSON, the adblock state, what the disk holds, and a logged line. Other tests cover
 * errors that end start-up and leave the file as it was, a migration whose save fails, saves and
 * commits from many threads, and the get_corkboard command. A local LogCapture gathers log lines
 * through a sink.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "columns/corkboard_store.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "unit/fakes/fake_platform.hpp"

namespace tessaline::testing {
namespace {

// The sink may be called from the threads the save test starts, so the lines are guarded.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

void capture_line(std::string_view line) {
    std::lock_guard l(g_log_mutex);
    g_log_lines.emplace_back(line);
}

// Collects the log lines written while it lives.
struct LogCapture {
    // Clears before installing the sink, so contains sees only lines written while this capture
    // lives.
    LogCapture() {
        std::lock_guard l(g_log_mutex);
        g_log_lines.clear();
        log::install(log::Filter::parse("debug"), false, capture_line);
    }
    // Reinstalls an "off" filter without the sink, so later code logs nothing into these lines.
    ~LogCapture() { log::install(log::Filter::parse("off"), false); }
    bool contains(const std::string& text) {
        std::lock_guard l(g_log_mutex);
        for (auto& line : g_log_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

void write_text(const fs::path& path, const std::string& text) {
    // Binary mode writes the text byte for byte, which the unchanged comparisons and the
    // whitespace case rely on.
    std::ofstream(path, std::ios::binary) << text;
}

// Answers nullopt when the path is missing or not a regular file, so an absent file compares equal
// to a case whose file is nullopt.
std::optional<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return read_file(path);
}

const std::string x_column = R"({"id":"a","platform":"x","url":"https://x.com/home","title":"X","profile":"a","userAgent":"desktop"})";
const std::string tiktok_column =
    R"({"id":"b","platform":"tiktok","url":"https://www.tiktok.com/foryou","title":"TikTok","profile":"b","userAgent":"mobile"})";
const std::string fb_column =
    R"({"id":"c","platform":"facebook","url":"https://www.facebook.com/","title":"Facebook","profile":"c","userAgent":"desktop"})";

// `extra` must end with a comma. For example, board_text("4", "") gives
// {"version":4,"columnWidth":420,"columns":[]}.
std::string board_text(const std::string& version, const std::string& columns, const std::string& extra = "") {
    return R"({"version":)" + version + R"(,"columnWidth":420,)" + extra + R"("columns":[)" + columns + "]}";
}

// The board left in memory when no usable file exists: version 4, width 420, adblock on, no
// columns.
const std::string default_board = R"({"version":4,"columnWidth":420,"adblock":true,"columns":[]})";

// absent means no file was made; unchanged means the bytes are untouched; rewritten means a pretty
// migrated board with no tmp file left; broken means the file was moved to corkboard.json.broken.
enum class Disk { absent, unchanged, rewritten, broken };

TEST(CorkboardStore, LoadsMigratesAndMovesAside) {
    // What the cases show. A version 1 file swaps each column's userAgent, so x goes desktop to
    // mobile and tiktok goes mobile to desktop. From version 3, tiktok becomes desktop and
    // facebook keeps desktop. A version above 4 and an out-of-range width are kept. A bad or
    // repeated column is dropped in memory only, and missing profile and userAgent become
    // "default" and "mobile". A file-level fault sets the whole file aside.
    struct Case {
        std::string name;
        std::optional<std::string> file;  // nullopt: no file
        std::string board;                // compact JSON of the board in memory afterwards
        Disk disk;
        std::string log;  // a line that must be logged, if any
    } cases[] = {
        {"absent", std::nullopt, default_board, Disk::absent, ""},
        {"no adblock key", board_text("4", ""), default_board, Disk::unchanged, ""},
        {"adblock off and unknown keys", board_text("4", "", R"("adblock":false,"theme":"dark",)"),
         R"({"version":4,"columnWidth":420,"adblock":false,"columns":[]})", Disk::unchanged, ""},
        {"version 1", board_text("1", x_column + "," + tiktok_column),
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[)"
         R"({"id":"a","platform":"x","url":"https://x.com/home","title":"X","profile":"a","userAgent":"mobile"},)"
         R"({"id":"b","platform":"tiktok","url":"https://www.tiktok.com/foryou","title":"TikTok","profile":"b","userAgent":"desktop"}]})",
         Disk::rewritten, ""},
        {"version 3", board_text("3", fb_column + "," + tiktok_column),
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[)" + fb_column +
             R"(,{"id":"b","platform":"tiktok","url":"https://www.tiktok.com/foryou","title":"TikTok","profile":"b","userAgent":"desktop"}]})",
         Disk::rewritten, ""},
        {"version 5 kept", board_text("5", tiktok_column),
         R"({"version":5,"columnWidth":420,"adblock":true,"columns":[)" + tiktok_column + "]}", Disk::unchanged, ""},
        {"width outside the range kept", R"({"version":4,"columnWidth":5000,"columns":[]})",
         R"({"version":4,"columnWidth":5000,"adblock":true,"columns":[]})", Disk::unchanged, ""},
        {"largest u32", R"({"version":4,"columnWidth":4294967295,"columns":[]})",
         R"({"version":4,"columnWidth":4294967295,"adblock":true,"columns":[]})", Disk::unchanged, ""},
        {"width beyond u32", R"({"version":4,"columnWidth":4294967296,"columns":[]})", default_board, Disk::broken,
         "corkboard.json is unreadable (invalid value: integer `4294967296`, expected u32); moving it to "
         "corkboard.json.broken"},
        {"version negative", R"({"version":-1,"columnWidth":420,"columns":[]})", default_board, Disk::broken, ""},
        {"duplicate key", R"({"version":4,"columnWidth":420,"columnWidth":500,"columns":[]})", default_board,
         Disk::broken, "duplicate field `columnWidth`"},
        {"missing version", R"({"columnWidth":420,"columns":[]})", default_board, Disk::broken,
         "missing field `version`"},
        {"missing columns", R"({"version":4,"columnWidth":420})", default_board, Disk::broken,
         "missing field `columns`"},
        {"truncated", R"({"version":4,"columnWidth":420,"colu)", default_board, Disk::broken, ""},
        {"a number", "42", default_board, Disk::broken, ""},
        {"trailing text", board_text("4", "") + " x", default_board, Disk::broken, ""},
        {"white space around", "\n  " + board_text("4", "") + "\n", default_board, Disk::unchanged, ""},
        {"one bad column among good ones",
         board_text("4", x_column + R"(,{"id":"z","platform":"myspace","url":"https://myspace.com/","title":"M"},)" +
                             fb_column + "," + tiktok_column),
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[)" + x_column + "," + fb_column + "," +
             tiktok_column + "]}",
         Disk::unchanged,
         R"(dropping unreadable column {"id":"z","platform":"myspace","url":"https://myspace.com/","title":"M"}: )"
         "unknown variant `myspace`"},
        {"a repeated column id: the first column keeps it",
         board_text("4", x_column + "," + tiktok_column +
                             R"(,{"id":"a","platform":"linkedin","url":"https://www.linkedin.com/feed/","title":"L"})"),
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[)" + x_column + "," + tiktok_column + "]}",
         Disk::unchanged,
         R"(dropping column {"id":"a","platform":"linkedin","url":"https://www.linkedin.com/feed/","title":"L"}: )"
         "an earlier column has the id `a`"},
        {"column with a repeated key", board_text("4", R"({"id":"a","id":"b","platform":"x","url":"","title":"X"})"),
         default_board, Disk::unchanged, "duplicate field `id`"},
        {"column without profile and userAgent",
         board_text("4", R"({"id":"a","platform":"x","url":"https://x.com/home","title":"X"})"),
         R"({"version":4,"columnWidth":420,"adblock":true,"columns":[)"
         R"({"id":"a","platform":"x","url":"https://x.com/home","title":"X","profile":"default","userAgent":"mobile"}]})",
         Disk::unchanged, ""},
        {"columns not a list", R"({"version":4,"columnWidth":420,"columns":{}})", default_board, Disk::broken, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        TestApp t;
        fs::path file = t.dir() / "corkboard.json";
        if (c.file) write_text(file, *c.file);
        // None of these inputs may end start-up; damaged content is recovered from.
        ASSERT_NO_THROW(load_corkboard(t.app()));
        EXPECT_EQ(to_compact(to_json(copy_corkboard(t.app()))), c.board);
        // The adblock state must follow the board's "adblock" value.
        EXPECT_EQ(t->state<AdblockState>().enabled.load(), Json::parse(c.board)["adblock"].get<bool>());
        switch (c.disk) {
            case Disk::absent: EXPECT_FALSE(fs::exists(file)); break;
            case Disk::unchanged: EXPECT_EQ(read_text(file), c.file); break;
            case Disk::rewritten:
                EXPECT_EQ(read_text(file), to_pretty(Json::parse(c.board)));
                EXPECT_FALSE(fs::exists(t.dir() / "corkboard.json.tmp"));
                break;
            case Disk::broken:
                EXPECT_FALSE(fs::exists(file));
                EXPECT_EQ(read_text(t.dir() / "corkboard.json.broken"), c.file);
                break;
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(logs.contains(c.log)) << c.log;
        }
    }
}

TEST(CorkboardStore, FailuresThatEndStartUp) {
    struct Case {
        std::string name;
        // Answers the app data folder to start in.
        std::function<fs::path(const fs::path& dir)> arrange;
        std::string error;  // part of the error text
    } cases[] = {
        // A folder or a FIFO is set aside like a damaged file; a name that cannot be opened at
        // all is an error of the data folder.
        {"the name loops back to itself",
         [](const fs::path& d) {
             // A link to itself cannot be opened, which is an error of the folder, not a damaged
             // file.
             fs::create_symlink("corkboard.json", d / "corkboard.json");
             return d;
         },
         "Too many levels of symbolic links"},
        {"not UTF-8",
         [](const fs::path& d) {
             // The bytes \xff and \xfe are not valid UTF-8.
             write_text(d / "corkboard.json", "{\"version\":4,\"a\":\"\xff\xfe\"}");
             return d;
         },
         "not valid UTF-8"},
        // Going on would let the restore save an empty board over the user's file. A folder
        // whose path leaves room for "corkboard.json" but not for "corkboard.json.broken" makes
        // the move fail for every user, root included.
        {"unparsable and cannot be moved aside",
         [](const fs::path& d) {
             // Trace: length is 4096 - 22 = 4074. The loop adds 200-character parts, then a final
             // part brings the folder path to 4074 characters. That leaves corkboard.json at 4089
             // characters and corkboard.json.broken at 4096.
             fs::path deep = d;
             const size_t length = 4096 - std::string("/corkboard.json.broken").size();
             while (deep.string().size() + 201 < length) deep /= std::string(200, 'd');
             deep /= std::string(length - deep.string().size() - 1, 'e');
             fs::create_directories(deep);
             write_text(deep / "corkboard.json", "{broken");
             return deep;
         },
         "cannot move the unreadable"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        t.window.created = true;
        fs::path data = c.arrange(t.dir());
        // Built on the arranged folder, which can differ from t.dir().
        App app(Config::built_in(), Paths::at(data), t->services());
        // Whatever stood at the name beforehand must be left exactly as it was after the failure.
        std::optional<std::string> before = read_text(data / "corkboard.json");
        try {
            load_corkboard(app);
            ADD_FAILURE() << "start-up went on";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_text(data / "corkboard.json"), before);
    }
}

TEST(CorkboardStore, NoDataFolderEndsStartUp) {
    TestApp t;
    write_text(t.dir() / "blocker", "");
    // The folder would have to be made under a regular file, which cannot work.
    App app(Config::built_in(), Paths::at(t.dir() / "blocker" / "data"), t->services());
    EXPECT_THROW(load_corkboard(app), Error);
    App nowhere(Config::built_in(), Paths::unavailable("no home"), t->services());
    EXPECT_THROW(load_corkboard(nowhere), Error);
}

TEST(CorkboardStore, AFailedMigrationSaveKeepsTheMigratedBoard) {
    LogCapture logs;
    TestApp t;
    std::string text = board_text("1", x_column);
    write_text(t.dir() / "corkboard.json", text);
    // A non-empty directory at the tmp name makes the migrated save fail.
    fs::create_directories(t.dir() / "corkboard.json.tmp" / "x");
    ASSERT_NO_THROW(load_corkboard(t.app()));
    // The board in memory is still migrated to version 4 with mobile, while the disk keeps the
    // version 1 text.
    Corkboard board = copy_corkboard(t.app());
    EXPECT_EQ(board.version, 4u);
    EXPECT_EQ(board.columns.at(0).user_agent, UserAgentMode::mobile);
    EXPECT_EQ(read_text(t.dir() / "corkboard.json"), text);
    EXPECT_TRUE(logs.contains("could not write migrated corkboard.json: "));
}

TEST(CorkboardStore, SavesArePrettyAndTheNewestBoardWins) {
    TestApp t;
    {
        auto lock = t->state<CorkboardState>().board.lock();
        lock->columns.push_back(ColumnConfig{"a", Platform::linkedin, "https://www.linkedin.com/feed/", "LinkedIn", "a",
                                             UserAgentMode::mobile});
    }
    save_corkboard(t.app(), copy_corkboard(t.app()));
    std::string text = read_file(t.dir() / "corkboard.json");
    // Pretty output indents by two spaces and has no trailing newline; reading it back gives the
    // same board.
    EXPECT_EQ(text,
              "{\n  \"version\": 4,\n  \"columnWidth\": 420,\n  \"adblock\": true,\n  \"columns\": [\n    {\n"
              "      \"id\": \"a\",\n      \"platform\": \"linkedin\",\n      \"url\": \"https://www.linkedin.com/feed/\",\n"
              "      \"title\": \"LinkedIn\",\n      \"profile\": \"a\",\n      \"userAgent\": \"mobile\"\n    }\n  ]\n}");
    EXPECT_EQ(read_corkboard(text), copy_corkboard(t.app()));

    // A copy taken before a later change, saved after it, does not put the older board back.
    Corkboard stale = copy_corkboard(t.app());
    // The stale copy saved afterwards must not replace width 600 on disk.
    save_corkboard(t.app(), update_corkboard(t.app(), [](Corkboard& b) { b.column_width = 600; }));
    save_corkboard(t.app(), stale);
    EXPECT_EQ(read_corkboard(read_file(t.dir() / "corkboard.json")).column_width, 600u);

    // Many saves at once: the file ends up holding the last change.
    std::vector<std::thread> threads;
    // Forty threads set widths 300 to 339; whichever runs last, the file must equal the board in
    // memory.
    for (uint32_t w = 300; w < 340; ++w)
        threads.emplace_back([&, w] {
            save_corkboard(t.app(), update_corkboard(t.app(), [w](Corkboard& b) { b.column_width = w; }));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(read_corkboard(read_file(t.dir() / "corkboard.json")), copy_corkboard(t.app()));

    // Commits from many threads, beside a change in memory saved later (as the restore makes
    // one): none is lost, and the file holds the board.
    threads.clear();
    // Sixteen commits add c0 to c15 while another thread removes "a" and saves a copy. The file
    // must end up with all 16 columns and no "a".
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            ColumnConfig c{"c" + std::to_string(i), Platform::x, "https://x.com/home", "X", "default",
                           UserAgentMode::mobile};
            commit_corkboard(t.app(), [&](Corkboard& b) { b.columns.push_back(c); });
        });
    threads.emplace_back([&] {
        update_corkboard(t.app(), [](Corkboard& b) { std::erase_if(b.columns, [](auto& c) { return c.id == "a"; }); });
        save_corkboard(t.app(), copy_corkboard(t.app()));
    });
    for (auto& th : threads) th.join();
    Corkboard board = copy_corkboard(t.app());
    EXPECT_EQ(board.columns.size(), 16u);
    EXPECT_TRUE(std::none_of(board.columns.begin(), board.columns.end(), [](auto& c) { return c.id == "a"; }));
    EXPECT_EQ(read_corkboard(read_file(t.dir() / "corkboard.json")), board);
}

TEST(CorkboardStore, GetCorkboardAnswersTheBoard) {
    TestApp t;
    write_text(t.dir() / "corkboard.json", board_text("4", x_column, R"("adblock":false,)"));
    load_corkboard(t.app());
    // The unknown "extra" argument is ignored.
    CommandReply r = t.call("get_corkboard", Json{{"extra", 1}});
    ASSERT_EQ(r.kind, CommandReply::Kind::json) << r.error;
    // The reply is the board as compact JSON, in the same key order as the file.
    EXPECT_EQ(r.json_text, board_text("4", x_column, R"("adblock":false,)"));
}

}  // namespace
}  // namespace tessaline::testing
