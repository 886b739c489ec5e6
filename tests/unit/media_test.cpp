/*
 * Tests media attachments: turning a name header into a display name, mapping types to extensions
 * and kinds, formatting sizes, and the stage, copy, discard and delete paths that write and remove
 * files in the test app's media folder. The `Media` fixture registers every command before each
 * test and runs `stage_media` with a raw body directly through the registered command. Other
 * commands go through `t.call` with JSON arguments. `put_file` and `files_left` seed and inspect
 * the folder, so a test can check that a failed step left nothing behind. `FileSizeLimit` makes
 * file writes fail partway, to test staging failures.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>

#include "commands/commands.hpp"
#include "lib/files.hpp"
#include "media/media.hpp"
#include "posts/post_store.hpp"
#include "unit/fakes/fake_platform.hpp"
#include "unit/fakes/log_capture.hpp"

namespace tessaline::testing {
namespace {

// Each test gets its own TestApp, so its directory and media folder start empty.
class Media : public ::testing::Test {
protected:
    // The commands must be registered before `stage` or `t.call` looks them up by name.
    void SetUp() override { register_all_commands(t->commands()); }

    // A RawBody payload carries the file bytes with the name and type headers. It is run directly,
    // because a JSON call to the same command is refused (see 724).
    CommandReply stage(Bytes bytes, std::map<std::string, std::string> headers) {
        CommandRequest r;
        r.name = "stage_media";
        r.payload = RawBody{std::move(bytes), std::move(headers)};
        return run_command(t.app(), *t->commands().find("stage_media"), r);
    }
    fs::path media() { return t.dir() / "media"; }
    // The folder is created first, since the test app has no media folder until something makes
    // it.
    void put_file(const std::string& name, const std::string& content = "x") {
        fs::create_directories(media());
        std::ofstream(media() / name) << content;
    }
    // Returns an empty set when the folder does not exist, so checks work before anything has been
    // staged.
    std::set<std::string> files_left() {
        std::set<std::string> out;
        if (fs::exists(media()))
            for (auto& e : fs::directory_iterator(media())) out.insert(e.path().filename().string());
        return out;
    }
    static MediaAttachment attachment(std::string name, std::string file, std::string mime = "image/png") {
        // The id is "id-" plus the file name, the kind comes from the mime type, and the size is
        // always 1.
        return MediaAttachment{"id-" + file, std::move(name), std::move(mime), kind_for_mime(mime), 1, std::move(file)};
    }

    TestApp t;
};

// Decoding and then sanitizing falls back to "file" when nothing usable is left. Encoded slashes
// or backslashes keep only the last part. Percent sequences that are malformed stay as written,
// and invalid UTF-8 becomes U+FFFD.
TEST(MediaNames, NameHeaderDecodesToTheDisplayName) {
    struct Case {
        const char* what;
        std::optional<std::string> header;
        std::string name;
    } cases[] = {
        {"missing", std::nullopt, "file"},
        {"raw non-ASCII byte", std::string("caf\xC3\xA9.png"), "file"},
        {"control byte", std::string("a\x01.png"), "file"},
        {"empty", std::string(""), "file"},
        {"lone slash", std::string("%2F"), "file"},
        {"spaces only", std::string("%20%20%20"), "file"},
        {"folder in the name", std::string("photos%2Fcat.png"), "cat.png"},
        {"encoded Windows path", std::string("C%3A%5CUsers%5Cme%5CPictures%5Cdog.jpg"), "dog.jpg"},
        {"non-ASCII and percent", std::string("%C3%A9t%C3%A9%2050%25.png"), "\u00e9t\u00e9 50%.png"},
        {"bad percent sequences stay", std::string("100%.png%4"), "100%.png%4"},
        {"percent with one hex digit", std::string("a%2g.png"), "a%2g.png"},
        {"plus stays plus", std::string("a+b.png"), "a+b.png"},
        {"lower-case hex", std::string("%c3%a9.png"), "\u00e9.png"},
        {"invalid UTF-8 byte", std::string("%FFa.png"), "\uFFFDa.png"},
        {"cut-off sequence is one replacement", std::string("%E2%82x.png"), "\uFFFDx.png"},
        {"tab inside is dropped", std::string("a\tb.png"), "ab.png"},
        {"encoded line feed dropped", std::string("a%0Ab.png"), "ab.png"},
        {"leading and trailing spaces kept", std::string("%20a.png%20"), " a.png "},
        {"name ends with a slash", std::string("dir%2F"), "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sanitize_file_name(decode_name_header(c.header)), c.name);
    }
}

TEST(MediaNames, SanitizeKeepsTheFirst120CharactersAndDropsControls) {
    std::string long_name;
    // The name is 130 two-byte characters (260 bytes), and 120 characters (240 bytes) are kept, so
    // the limit counts characters, not bytes.
    for (int i = 0; i < 130; ++i) long_name += "\u00e9";  // two bytes each
    std::string kept;
    for (int i = 0; i < 120; ++i) kept += "\u00e9";
    EXPECT_EQ(sanitize_file_name(long_name), kept);
    // Both C1 controls and DEL are dropped. A name made only of Unicode white space falls back to
    // "file", and backslash separators keep only the last part.
    EXPECT_EQ(sanitize_file_name("a\u0085b\u009f\u007f.png"), "ab.png");
    EXPECT_EQ(sanitize_file_name("\u3000\u00a0"), "file");  // Unicode white space only
    EXPECT_EQ(sanitize_file_name("..\\x\\y.png"), "y.png");
}

// Only exact lower-case known types get an extension. Any unknown type, including an empty one or
// "image/gif " with a trailing space, falls back to the image kind.
TEST(MediaNames, TypesAndExtensions) {
    struct Case {
        std::string mime;
        std::optional<std::string> extension;
        MediaKind kind;
    } cases[] = {
        {"image/jpeg", "jpg", MediaKind::image},     {"image/png", "png", MediaKind::image},
        {"image/gif", "gif", MediaKind::gif},        {"image/webp", "webp", MediaKind::image},
        {"video/mp4", "mp4", MediaKind::video},      {"video/quicktime", "mov", MediaKind::video},
        {"image/JPEG", std::nullopt, MediaKind::image}, {"image/jpg", std::nullopt, MediaKind::image},
        {"video/webm", std::nullopt, MediaKind::video}, {"application/pdf", std::nullopt, MediaKind::image},
        {"", std::nullopt, MediaKind::image},        {"image/gif ", std::nullopt, MediaKind::image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime);
        auto ext = extension_for_mime(c.mime);
        // The result is converted to std::optional<std::string> so that it compares with the
        // case's value.
        EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.extension);
        EXPECT_EQ(kind_for_mime(c.mime), c.kind);
    }
}

// Sizes below 1 MiB show as KB, rounded up, so 1 gives 1 KB and 1025 gives 2 KB. Sizes below 1 GiB
// show as whole MB, rounded to the nearest with ties to even. Larger sizes show GB with one
// decimal; for example, 1.25 GiB gives 1.2.
TEST(MediaNames, FormatSize) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1 MB"},
        {5242880, "5 MB"},
        {2621440, "2 MB"},  // 2.5 MiB: the tie goes to the even digit
        {3670016, "4 MB"},  // 3.5 MiB
        {31457280, "30 MB"},
        {536870912, "512 MB"},
        {536870913, "512 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1342177280, "1.2 GB"},  // 1.25 GiB
        {1610612736, "1.5 GB"},
        {5368709120, "5.0 GB"},
        {18446744073709551615ull, "17179869184.0 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.text);
    }
}

// Each name must be refused with this exact text. Empty names, dot names, separators, absolute
// paths and an embedded NUL all count as outside the folder.
TEST_F(Media, MediaFilePathRefusesNamesOutsideTheFolder) {
    // A NUL would end the path at "A.png", another attachment's file.
    for (std::string file : {std::string(), std::string("../x.png"), std::string(".hidden"), std::string("a/b.png"),
                             std::string("a\\b.png"), std::string("/etc/passwd"), std::string("."),
                             std::string("A.png\0.jpg", 10)}) {
        SCOPED_TRACE(file);
        try {
            media_file_path(t.app(), attachment("x.png", file));
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            std::string shown = file.find('\0') == std::string::npos ? file : "A.png\\u0000.jpg";
            EXPECT_EQ(std::string(e.what()), "invalid media file name `" + shown + "`");
        }
    }
    // A valid name maps directly into the media folder, and the folder is created on the way.
    EXPECT_EQ(media_file_path(t.app(), attachment("x.png", "abc.png")), media() / "abc.png");
    EXPECT_TRUE(fs::is_directory(media()));  // created on the way
}

TEST_F(Media, StageWritesTheBodyAndAnswersTheAttachment) {
    // The name header decodes to "photos/cat é.gif", of which only "cat é.gif" is kept. The stored
    // file name comes from the new id and the type's extension.
    auto reply = stage({'G', 'I', 'F', '8'}, {{"x-qz-name", "photos%2Fcat%20%C3%A9.gif"}, {"x-qz-type", "image/gif"}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    Json m = parse_json(reply.json_text);
    std::vector<std::string> keys;
    // The keys are gathered in iteration order, so the check below also pins the order of the
    // reply's fields.
    for (auto& [k, _] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "mime", "kind", "size", "file"}));
    EXPECT_EQ(m["name"], "cat \u00e9.gif");
    EXPECT_EQ(m["mime"], "image/gif");
    EXPECT_EQ(m["kind"], "gif");
    EXPECT_EQ(m["size"], 4);
    EXPECT_EQ(m["file"], m["id"].get<std::string>() + ".gif");
    EXPECT_EQ(read_file(media() / m["file"].get<std::string>()), "GIF8");
}

// All the bodies are empty, yet most cases fail on the type. The type is therefore checked before
// emptiness, and "is empty" appears only for a supported type.
TEST_F(Media, StageRefusals) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        std::string error;
    } cases[] = {
        {"unsupported type", {{"x-qz-name", "a.pdf"}, {"x-qz-type", "application/pdf"}},
         "`a.pdf`: unsupported type `application/pdf` \u2014 use JPEG, PNG, WebP, GIF, MP4 or MOV"},
        {"missing type", {{"x-qz-name", "a.png"}}, "`a.png`: unsupported type `` \u2014 use JPEG, PNG, WebP, GIF, MP4 or MOV"},
        {"non-ASCII type reads as empty", {{"x-qz-name", "a.png"}, {"x-qz-type", "image/p\xC3\xA9ng"}},
         "`a.png`: unsupported type `` \u2014 use JPEG, PNG, WebP, GIF, MP4 or MOV"},
        {"wrong case", {{"x-qz-type", "image/PNG"}}, "`file`: unsupported type `image/PNG` \u2014 use JPEG, PNG, WebP, GIF, MP4 or MOV"},
        {"empty of an unsupported type is unsupported", {{"x-qz-type", "text/plain"}},
         "`file`: unsupported type `text/plain` \u2014 use JPEG, PNG, WebP, GIF, MP4 or MOV"},
        {"empty", {{"x-qz-name", "a.png"}, {"x-qz-type", "image/png"}}, "`a.png` is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = stage({}, c.headers);
        EXPECT_EQ(reply.kind, CommandReply::Kind::error);
        EXPECT_EQ(reply.error, c.error);
    }
    // None of the refusals may leave a file in the media folder.
    EXPECT_TRUE(files_left().empty());
}

TEST(MediaLimits, TheCapIsInclusive) {
    // The cap itself is accepted. The returned value is the extension that staging will use.
    EXPECT_EQ(check_stage_request("big.mp4", "video/mp4", media_size_cap), "mp4");
    EXPECT_EQ(check_stage_request("one.png", "image/png", 1), "png");
    try {
        check_stage_request("big.mp4", "video/mp4", media_size_cap + 1);
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        // Sizes are rounded, so one byte over the cap still reads as the same 512 MB as the cap.
        EXPECT_STREQ(e.what(), "`big.mp4` is 512 MB; Tessaline can attach files up to 512 MB");
    }
}

// The page refuses files by this answer before it reads them, so the answer must be exactly what
// staging takes: every listed type, up to the cap and not a byte more, and the same names.
TEST(MediaLimits, TheAnswerIsWhatStagingAccepts) {
    // The limits come from the command. Each listed type is then checked against
    // `check_stage_request` at `cap` and at `cap + 1`.
    TestApp t;
    CommandReply reply = t.call("get_media_limits");
    ASSERT_EQ(reply.kind, CommandReply::Kind::json);
    Json limits = parse_json(reply.json_text);
    uint64_t cap = limits.at("sizeCap").get<uint64_t>();
    EXPECT_EQ(cap, media_size_cap);
    // The order the file chooser offers them in.
    EXPECT_EQ(limits.at("types"),
              Json::array({"image/jpeg", "image/png", "image/webp", "image/gif", "video/mp4", "video/quicktime"}));
    for (const auto& type : limits.at("types")) {
        std::string mime = type.get<std::string>();
        SCOPED_TRACE(mime);
        // What staging accepts for each listed type must equal `extension_for_mime`, so the two
        // mappings cannot drift apart.
        EXPECT_EQ(check_stage_request("a", mime, cap), extension_for_mime(mime));
        EXPECT_THROW(check_stage_request("a", mime, cap + 1), Error);
    }
    std::string names = limits.at("typeNames").get<std::string>();
    EXPECT_EQ(names, "JPEG, PNG, WebP, GIF, MP4 or MOV");
    try {
        check_stage_request("a.pdf", "application/pdf", 1);
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), ("`a.pdf`: unsupported type `application/pdf` \u2014 use " + names).c_str());
    }
}

TEST_F(Media, StageRefusesAJsonBodyFirst) {
    // A JSON payload is refused before its headers are read, even though it names a type.
    auto reply = t.call("stage_media", Json{{"x-qz-type", "text/plain"}});
    EXPECT_EQ(reply.error, "expected the file as a raw body");
}

TEST_F(Media, StageFailures) {
    // The media folder cannot be made: a file sits where it goes.
    std::ofstream(t.dir() / "media") << "in the way";
    auto reply = stage({1}, {{"x-qz-name", "a.png"}, {"x-qz-type", "image/png"}});
    EXPECT_EQ(reply.kind, CommandReply::Kind::error);
    EXPECT_NE(reply.error.find("could not create"), std::string::npos) << reply.error;
    fs::remove(t.dir() / "media");
    // The folder refuses new files.
    fs::create_directories(media());
    // The folder becomes read and search only, so creating a file in it fails. Permissions are
    // restored before the check so that the test app can still clean up.
    fs::permissions(media(), fs::perms::owner_read | fs::perms::owner_exec);
    reply = stage({1}, {{"x-qz-name", "a.png"}, {"x-qz-type", "image/png"}});
    fs::permissions(media(), fs::perms::owner_all);
    // Root ignores these permission bits, so the exact text is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(reply.error, "could not store `a.png`: Permission denied (os error 13)");
    }
}

// Files written from now on may grow to `bytes` and no further: a write past it fails with
// EFBIG instead of raising SIGXFSZ, as a full disk fails a write with ENOSPC. Restored on leaving.
class FileSizeLimit {
public:
    // Only the soft limit changes; the old limit and handler are saved so the destructor can put
    // both back. Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of
    // ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = SIG_DFL;
};

TEST_F(Media, AStagingThatCannotBeWrittenLeavesNoFile) {
    // The body is 1 MiB. A room of 0 fails the first write, while 65,536 fails after part of the
    // file is written; both must leave nothing in the folder.
    const Bytes body(1'048'576, 7);
    struct Case {
        const char* name;
        rlim_t room;  // bytes a file may take before the writes fail
    } cases[] = {
        {"not a byte written", 0},
        {"part of it written", 65'536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(media());
        CommandReply reply;
        {
            // The limit lives only for the stage call, so the checks and the later whole staging
            // run without it.
            FileSizeLimit limit(c.room);
            reply = stage(body, {{"x-qz-name", "clip.mp4"}, {"x-qz-type", "video/mp4"}});
        }
        EXPECT_EQ(reply.error, "could not store `clip.mp4`: " + os_error_text(EFBIG));
        EXPECT_EQ(files_left(), std::set<std::string>{});
    }
    // With room again, the same file is staged whole.
    auto reply = stage(body, {{"x-qz-name", "clip.mp4"}, {"x-qz-type", "video/mp4"}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    // A successful stage must write every byte of the body.
    EXPECT_EQ(fs::file_size(media() / parse_json(reply.json_text).at("file").get<std::string>()), body.size());
}

TEST_F(Media, CopyMakesFreshFilesUnderNewIds) {
    put_file("src1.png", "one");
    put_file("noext", "two");
    // The second source file has no extension, although its type is video/mp4.
    Json given = Json::array({to_json(attachment("a.png", "src1.png")), to_json(attachment("b", "noext", "video/mp4"))});
    auto reply = t.call("copy_media", Json{{"media", given}});
    ASSERT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    Json copies = parse_json(reply.json_text);
    ASSERT_EQ(copies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(copies[i]["id"], given[i]["id"]);
        for (const char* key : {"name", "mime", "kind", "size"}) EXPECT_EQ(copies[i][key], given[i][key]);
    }
    EXPECT_EQ(copies[0]["file"], copies[0]["id"].get<std::string>() + ".png");
    // The copy's extension follows the source file name, not the mime type: "noext" becomes
    // ".bin", not ".mp4".
    EXPECT_EQ(copies[1]["file"], copies[1]["id"].get<std::string>() + ".bin");
    EXPECT_EQ(read_file(media() / copies[0]["file"].get<std::string>()), "one");
    EXPECT_EQ(read_file(media() / copies[1]["file"].get<std::string>()), "two");
}

TEST_F(Media, CopyFailuresLeaveNoNewFiles) {
    put_file("here.png");
    // A link would copy a file from anywhere; a FIFO would wait for good. Neither is a file of ours.
    std::ofstream(t.dir() / "elsewhere.png") << "secret";
    // Both the symlink and the FIFO have names inside the folder. The copy must still report them
    // as unavailable, not follow or open them.
    fs::create_symlink(t.dir() / "elsewhere.png", media() / "link.png");
    ::mkfifo((media() / "fifo.png").c_str(), 0644);
    Json missing = Json::array({to_json(attachment("here.png", "here.png")), to_json(attachment("a.png", "gone1.png")),
                                to_json(attachment("b.png", "gone2.png")), to_json(attachment("l.png", "link.png")),
                                to_json(attachment("f.png", "fifo.png"))});
    // Every unavailable entry is listed by display name, in input order. Because one entry fails,
    // the copy of "here.png" is not kept either.
    EXPECT_EQ(t.call("copy_media", Json{{"media", missing}}).error, "no longer available: a.png, b.png, l.png, f.png");
    EXPECT_EQ(files_left(), (std::set<std::string>{"here.png", "link.png", "fifo.png"}));
    fs::remove(media() / "link.png");
    fs::remove(media() / "fifo.png");
    // A name outside the folder fails with the name error, not as unavailable.
    Json dotted = Json::array({to_json(attachment("x.png", "../x.png"))});
    EXPECT_EQ(t.call("copy_media", Json{{"media", dotted}}).error, "invalid media file name `../x.png`");
    Json bad = Json::array({Json{{"id", "a"}, {"name", "a"}, {"mime", "image/png"}, {"kind", "photo"}, {"size", 1},
                                 {"file", "a.png"}}});
    // An unknown kind fails while the arguments are read, before any file is touched.
    EXPECT_EQ(t.call("copy_media", Json{{"media", bad}}).error,
              "invalid args `media` for command `copy_media`: unknown variant `photo`, expected one of `image`, `gif`, "
              "`video`");
}

TEST_F(Media, DiscardKeepsFilesThatAStoredPostLists) {
    put_file("kept.png");
    put_file("loose.png");
    ScheduledPost post;
    post.id = "p";
    post.status = PostStatus::cancelled;
    post.media = {attachment("kept.png", "kept.png")};
    // The post is cancelled but still stored, and that is enough to keep its file from being
    // discarded.
    t->state<PostStore>().posts.lock()->items.push_back(post);
    Json given = Json::array({to_json(attachment("kept.png", "kept.png")), to_json(attachment("loose.png", "loose.png")),
                              to_json(attachment("gone.png", "gone.png")), to_json(attachment("x", "../x"))});
    auto reply = t.call("discard_media", Json{{"media", given}});
    EXPECT_EQ(reply.kind, CommandReply::Kind::json) << reply.error;
    // Missing files and invalid names raise no error; the reply is null, and only the file the
    // post lists remains.
    EXPECT_EQ(reply.json_text, "null");
    EXPECT_EQ(files_left(), (std::set<std::string>{"kept.png"}));
}

TEST_F(Media, DeleteLogsFailuresOtherThanAMissingFile) {
    LogCapture logs;
    // A non-empty directory named like a media file cannot be removed as a file, so deleting it
    // fails and must log.
    fs::create_directories(media() / "adir.png" / "inside");
    delete_media_file(t.app(), attachment("a", "adir.png"));
    delete_media_file(t.app(), attachment("a", "absent.png"));
    auto lines = logs.take();
    // The missing file produces no line, so exactly one warning is expected.
    ASSERT_EQ(lines.size(), 1u);
    // `rfind(prefix, 0) == 0` checks that the line starts with the level, target and path, and
    // leaves the error text after them free.
    EXPECT_EQ(lines[0].rfind("WARN tessaline_lib::media] could not delete media " + (media() / "adir.png").string() + ": ", 0),
              0u)
        << lines[0];
}

}  // namespace
}  // namespace tessaline::testing
