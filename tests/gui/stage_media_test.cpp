/*
 * Stages files through the shell page's api module and checks both the JSON answers and the files
 * that land in the data directory's media folder. `stage` builds each file inside the page, so its
 * bytes cross the page-to-program bridge as an upload would; the test then reads them back from
 * disk.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gui/gui_harness.hpp"
#include "lib/files.hpp"

namespace tessaline::testing {
namespace {

// Stages files through the page's own api module and the real scheme bridge.
class StageMediaBridge : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<GuiHarness>();
        harness->open_shell();
    }

    // Builds a File of `size` bytes (byte i is i % 251) in the page and stages it; answers the
    // JSON answer or "ERR " and the error text.
    std::string stage(const std::string& name, const std::string& type, size_t size) {
        // Doubled braces are fmt's literal braces, and name and type go in as JSON strings so that
        // quotes and non-ASCII text survive. The first loop writes 0..250, and copyWithin then
        // doubles the filled prefix (251, 502, 1004, ...), so byte i is i % 251. For size 3 only
        // 0, 1, 2 are written.
        std::string script = fmt::format(
            "window.__staged = null;"
            "import('/src/api.js').then(({{ api }}) => {{"
            "  const bytes = new Uint8Array({});"
            "  for (let i = 0; i < Math.min(251, bytes.length); i++) bytes[i] = i;"
            "  for (let n = 251; n < bytes.length; n *= 2) bytes.copyWithin(n, 0, n);"
            "  return api.stageMedia(new File([bytes], {}, {{ type: {} }}));"
            "}}).then(v => window.__staged = JSON.stringify(v), e => window.__staged = 'ERR ' + e); 0",
            size, Json(name).dump(), Json(type).dump());
        harness->eval("shell", script);
        EXPECT_TRUE(harness->wait_for_js("shell", "window.__staged !== null", std::chrono::seconds(60)));
        // __staged always holds a string (JSON text or "ERR ..."), so eval's JSON answer is parsed
        // back to that string.
        return parse_json(harness->eval("shell", "window.__staged")).get<std::string>();
    }

    std::unique_ptr<GuiHarness> harness;
};

TEST_F(StageMediaBridge, StagesWhatThePageSends) {
    fs::path media = harness->data_dir() / "media";

    EXPECT_EQ(stage("empty.png", "image/png", 0), "ERR `empty.png` is empty");

    // The name mixes accented letters, a percent sign and an emoji; the answer keeps it as given,
    // while the stored file is the id plus the extension.
    std::string answer = stage("\u00e9t\u00e9 100% \U0001F600.jpg", "image/jpeg", 3);
    ASSERT_EQ(answer.rfind("ERR", 0), std::string::npos) << answer;
    Json small = parse_json(answer);
    EXPECT_EQ(small["name"], "\u00e9t\u00e9 100% \U0001F600.jpg");
    EXPECT_EQ(small["mime"], "image/jpeg");
    EXPECT_EQ(small["kind"], "image");
    EXPECT_EQ(small["size"], 3);
    EXPECT_EQ(small["file"], small["id"].get<std::string>() + ".jpg");
    EXPECT_EQ(read_file(media / small["file"].get<std::string>()), std::string("\x00\x01\x02", 3));

    const size_t big_size = 20 * 1024 * 1024;
    answer = stage("clip.mp4", "video/mp4", big_size);
    ASSERT_EQ(answer.rfind("ERR", 0), std::string::npos) << answer;
    Json big = parse_json(answer);
    EXPECT_EQ(big["name"], "clip.mp4");
    EXPECT_EQ(big["kind"], "video");
    EXPECT_EQ(big["size"], big_size);
    std::string content = read_file(media / big["file"].get<std::string>());
    ASSERT_EQ(content.size(), big_size);
    bool intact = true;
    // Stops at the first mismatching byte of the 20 MiB file.
    for (size_t i = 0; i < big_size && intact; ++i) intact = static_cast<unsigned char>(content[i]) == i % 251;
    EXPECT_TRUE(intact);

    // Exactly two files remain, so the refused empty file left nothing behind.
    std::set<std::string> files;
    for (auto& e : fs::directory_iterator(media)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{small["file"].get<std::string>(), big["file"].get<std::string>()}));
}

}  // namespace
}  // namespace tessaline::testing
