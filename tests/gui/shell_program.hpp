#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/loopback_site.hpp"
#include "gui/program_process.hpp"
#include "lib/json.hpp"

// The real program, started as users start it, driven through the X server with xdotool and
// checked by what reaches the screen and the disk. The test build of the program puts X on a
// loopback site, so nothing it loads leaves the machine.

typedef struct _GdkPixbuf GdkPixbuf;

namespace tessaline::testing {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

inline constexpr Rgb page_bg{0x0b, 0x0d, 0x10};
inline constexpr Rgb column_bg{0x14, 0x18, 0x1d};
// The top bar (column_bg) under a dialog's backdrop, black at 70 %.
inline constexpr Rgb top_bar_under_dialog{0x06, 0x07, 0x09};

bool near(Rgb a, Rgb b, int tolerance = 8);
// "#rrggbb", for a page's style.
std::string css_colour(Rgb colour);
// A network's page of one colour all over, to tell on the screen where it shows.
std::string plain_page(Rgb colour);
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A picture of the whole X screen.
class Screen {
public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Rgb at(int x, int y) const;
    // Pixels in the rectangle that are bright, as text is on the dark page.
    int bright(int x0, int y0, int x1, int y1) const;
    // Pixels in the rectangle within `tolerance` of `colour`.
    int count(Rgb colour, int x0, int y0, int x1, int y1, int tolerance = 4) const;
    void save(const fs::path& path) const;
    bool ok() const { return m_pixbuf != nullptr; }

private:
    GdkPixbuf* m_pixbuf = nullptr;
};

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path app_dir() const { return m_dir / "data" / "com.hadrow.tessaline"; }
    fs::path board_file() const { return app_dir() / "corkboard.json"; }
    // The file parsed, or nothing while it is absent or caught between writes.
    std::optional<Json> read_json(const fs::path& path) const;
    std::optional<Json> board() const { return read_json(board_file()); }

    // The test build, its X on `m_site`.
    void start();
    // Another build of the program, or a copy of one, given `args`.
    void start(const fs::path& binary, const std::vector<std::string>& args);
    // The test build on one X column per address (a path of `m_site`), c1, c2 and so on from the
    // left, each on a profile of its own, trusting the site's certificate, with `args` besides.
    void start_on_x_columns(const std::vector<std::string>& paths, int column_width,
                            std::vector<std::string> args = {});
    void stop();

    // The program's main window; `visible` leaves out the unmapped leader window.
    std::string window_id(bool visible = false);
    std::string program_log();
    void xdotool(const std::string& args);

    fs::path m_dir;
    fs::path m_artifacts;  // screenshots, in the build folder
    // Where X's columns go: columns take https only, so their pages fail on the loopback
    // interface unless the program is started trusting the site's `certificate_file`.
    std::unique_ptr<LoopbackSite> m_site;
    pid_t m_pid = -1;
};

// Layout of the page (CSS pixels, scale 1): a 44-pixel top bar; the navigation with its 24-pixel
// tab row once a column exists, then the 18-pixel scroll bar, 4 pixels of padding and a border;
// the corkboard's 8-pixel gap; a column's 1-pixel border and 36-pixel header.
inline constexpr int board_top_with_tabs = 44 + 4 + 24 + 18 + 1;
inline constexpr int column_left = 8;
inline constexpr int header_mid = board_top_with_tabs + 8 + 18;
inline constexpr int viewport_top = board_top_with_tabs + 8 + 1 + 36;

// Whether a column's page shows from its viewport's top at `x` on the screen, with `page` its
// colour there: the board's layout with its tab row, whose boxes the tests aim at, and not the
// first one, without it, which stands the views 24 pixels higher.
bool page_at_viewport_top(const Screen& screen, int x, Rgb page);

}  // namespace tessaline::testing
