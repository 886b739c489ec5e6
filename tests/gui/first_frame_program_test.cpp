#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gui/program_process.hpp"
#include "gui/shell_program.hpp"
#include "lib/files.hpp"

// What the window shows from the launch until its page has drawn: the page's own dark
// background, never GTK's grey window nor WebKit's white page, in the window and in the column
// views that wait for their first page.

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// GTK's own window background and WebKit's default page background.
constexpr Rgb gtk_grey{0xf6, 0xf5, 0xf4};
constexpr Rgb white{0xff, 0xff, 0xff};
constexpr int window_w = 1440, window_h = 900;
// Every other pixel of the window in each direction.
constexpr int step = 2;
constexpr int samples = (window_w / step) * (window_h / step);

struct Frame {
    double at_s = 0;
    bool mapped = false;
    bool drawn = false;  // the page's top bar stands
    int grey = 0, white = 0, black = 0, page = 0;
    Rgb centre{};
    int light() const { return grey + white; }
    std::string kind() const {
        if (!mapped) return "unmapped";
        if (grey * 4 > samples) return "grey";
        if (white * 4 > samples) return "white";
        if (drawn) return "page drawn";
        if (page * 2 > samples) return "dark background";
        if (black * 2 > samples) return "black";
        return "mixed";
    }
};

Frame read_frame(const Screen& s, double at_s, bool mapped) {
    Frame f{at_s, mapped, near(s.at(4, 4), column_bg, 3)};
    f.centre = s.at(window_w / 2, window_h / 2);
    for (int y = 0; y < window_h; y += step)
        for (int x = 0; x < window_w; x += step) {
            Rgb c = s.at(x, y);
            if (near(c, gtk_grey, 3)) ++f.grey;
            else if (near(c, white, 3)) ++f.white;
            else if (near(c, Rgb{0, 0, 0}, 2)) ++f.black;
            else if (near(c, page_bg, 3)) ++f.page;
        }
    return f;
}

// Runs of frames of one kind, as "0.00-0.41 s unmapped (5 frames, centre #000000)".
std::string timeline(const std::vector<Frame>& frames) {
    std::ostringstream out;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1].kind() == frames[i].kind()) ++j;
        char centre[8];
        std::snprintf(centre, sizeof centre, "#%02x%02x%02x", frames[i].centre.r, frames[i].centre.g,
                      frames[i].centre.b);
        out.precision(2);
        out << std::fixed << frames[i].at_s << "-" << frames[j].at_s << " s " << frames[i].kind() << " ("
            << j - i + 1 << " frames, centre " << centre << ")\n";
        i = j + 1;
    }
    return out.str();
}

class FirstFrameProgram : public ShellProgram {
protected:
    void SetUp() override {
        ShellProgram::SetUp();
        // X's site is a port that takes connections and never says a word: the columns wait for
        // their first page for the whole test.
        m_silent = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(m_silent, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(m_silent, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(m_silent, 64), 0);
        ASSERT_EQ(getsockname(m_silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        fs::create_directories(app_dir());
        Json board = parse_json(R"({"version": 4, "columnWidth": 420, "adblock": false, "columns": []})");
        for (std::string id : {"c1", "c2", "c3"}) {
            Json column = parse_json(R"({"platform": "x", "title": "X", "userAgent": "desktop"})");
            column["id"] = id;
            column["profile"] = id;
            column["url"] = origin() + "/home";
            board["columns"].push_back(column);
        }
        write_file(board_file(), board.dump());
    }

    void TearDown() override {
        // The program first: its connections wait on the port.
        stop();
        if (m_silent >= 0) close(m_silent);
        ShellProgram::TearDown();
    }

    std::string origin() { return "https://127.0.0.1:" + std::to_string(m_port); }

    int m_silent = -1;
    int m_port = 0;
};

TEST_F(FirstFrameProgram, TheWindowAndItsViewsAreDarkFromTheFirstFrame) {
    auto launched = std::chrono::steady_clock::now();
    m_pid = spawn_program({"XDG_DATA_HOME=" + (m_dir / "data").string(), "TESSALINE_RULES_URL="},
                          m_dir / "program.log", TESSALINE_TEST_BUILD_BINARY, {"--site", "x=" + origin()});
    ASSERT_GT(m_pid, 0);

    std::error_code ec;
    fs::remove(m_artifacts / "first_frame_lightest.png", ec);
    std::vector<Frame> frames;
    std::unique_ptr<Screen> last;
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count(); };
    bool mapped = false;
    bool saved_mapped = false;
    int lightest = 0;
    double drawn_at = -1, columns_at = -1;
    // A point of the first column's box: black until its view stands over it.
    const int box_x = column_left + 200, box_y = viewport_top + 300;
    // From the launch until the columns' views have stood over their boxes for two seconds,
    // their pages never coming.
    while (seconds() < 120 && (columns_at < 0 || seconds() < columns_at + 2)) {
        // A window once mapped stays so; the look-up is slow next to a frame.
        mapped = mapped || !window_id(true).empty();
        auto screen = std::make_unique<Screen>();
        ASSERT_TRUE(screen->ok());
        Frame f = read_frame(*screen, seconds(), mapped);
        if (f.drawn && drawn_at < 0) drawn_at = f.at_s;
        if (f.drawn && columns_at < 0 && !near(screen->at(box_x, box_y), Rgb{0, 0, 0}, 2)) columns_at = f.at_s;
        frames.push_back(f);
        if (mapped && !std::exchange(saved_mapped, true)) screen->save(m_artifacts / "first_frame_mapped.png");
        if (mapped && f.light() > lightest) {
            lightest = f.light();
            screen->save(m_artifacts / "first_frame_lightest.png");
        }
        last = std::move(screen);
    }
    if (last) last->save(m_artifacts / "first_frame_last.png");
    std::string line = timeline(frames);
    std::cout << "frames from the launch:\n" << line;
    ASSERT_GE(columns_at, 0) << "the page or its columns never drew; log:\n" << program_log() << "\n" << line;

    // Text and controls of the page are never this light: 1 % of the window is a large patch.
    // Until the page draws, X's black window background is no better.
    int light_frames = 0, black_frames = 0;
    const Frame* first_light = nullptr;
    for (const Frame& f : frames) {
        if (!f.mapped) continue;
        if (f.light() >= samples / 100 && ++light_frames == 1) first_light = &f;
        if (f.at_s < drawn_at && f.kind() == "black") ++black_frames;
    }
    EXPECT_EQ(light_frames, 0) << "first at " << first_light->at_s << " s: " << first_light->grey << " grey and "
                               << first_light->white << " white samples of " << samples << "\n"
                               << line;
    EXPECT_EQ(black_frames, 0) << line;
    // The columns' views, their pages still to come, paint the page's colour too.
    ASSERT_TRUE(last);
    EXPECT_TRUE(near(last->at(box_x, box_y), page_bg, 3)) << line;
}

}  // namespace
}  // namespace tessaline::testing
