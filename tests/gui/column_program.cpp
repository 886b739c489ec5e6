/*
 * Supports tests that run the whole program on X columns served by a loopback site. The point
 * helpers turn a column index and a page offset into the "x y" text that xdotool commands take.
 * The reporter script makes each page request /r/COLUMN/MARK/WHAT, and ColumnProgram reads those
 * requests back from the site's request list. SetUp must run before the other members, because it
 * makes the browser and records the site's other origin. reports, reported and wait_in_sight all
 * scan the same growing request list, so they see every report since the site started.
 */
#include "gui/column_program.hpp"

namespace tessaline::testing {

using namespace std::chrono_literals;

// Uses the middle of the column: with column_width 420 the point is 210 pixels into the page.
std::string page_point(int index, int y) { return page_point(index, column_width / 2, y); }

std::string page_point(int index, int x, int y) {
    // Each column takes column_width plus 8 pixels of gap, and the +1 steps past the column's left
    // border. For example, index 1 with x 210 gives column_left + 1 + 428 + 210.
    return std::to_string(column_left + 1 + index * (column_width + 8) + x) + " " + std::to_string(viewport_top + y);
}

std::string header_button(int index, int from_right) {
    // The header's buttons are 26 pixels wide, 4 pixels in from the column's right border.
    const int right = column_left + index * (column_width + 8) + column_width - 1 - 4;
    // Subtracting 13, half a button, moves from the button's right edge to its middle, and each
    // step from the right moves 26 pixels further left. For example, from_right 1 lands 39 pixels
    // left of `right`.
    return std::to_string(right - 13 - 26 * from_right) + " " + std::to_string(header_mid);
}

const char* const reporter = R"(<script>
const column = location.pathname.split('/').pop();
const mark = String(Math.random()).slice(2);
const report = (what) => fetch(`/r/${column}/${mark}/${what}`);
const sighted = () => { if (document.visibilityState === 'visible') report('visible-' + innerWidth + 'x' + innerHeight); };
addEventListener('pageshow', () => { report('shown'); sighted(); });
document.addEventListener('visibilitychange', sighted);
addEventListener('resize', sighted);
addEventListener('mousedown', (e) => report(e.target.closest('a') ? 'pressed-link' : 'pressed-plain'));
</script>)";

void ColumnProgram::SetUp() {
    ShellProgram::SetUp();
    ASSERT_TRUE(in_own_session()) << "run through tests/support/with-display: the test sets the default browser";
    // The program's XDG_DATA_HOME, where its launcher looks for applications.
    browser = std::make_unique<StandInBrowser>(m_dir / "data");
    out = m_site->other_origin();
}

void ColumnProgram::start_on(const std::vector<std::string>& paths, std::vector<std::string> args) {
    ASSERT_NO_FATAL_FAILURE(start_on_x_columns(paths, column_width, std::move(args)));
}

void ColumnProgram::wait_in_sight(const std::string& column) {
    std::string geometry = run_output("xdotool getwindowgeometry --shell " + window_id(true));
    // The +7 below skips the seven characters of "HEIGHT=", and stoi stops at the newline after
    // the number.
    size_t at = geometry.find("HEIGHT=");
    ASSERT_NE(at, std::string::npos) << geometry;
    // Under the viewport: the column's border and the board's padding.
    const int height = std::stoi(geometry.substr(at + 7)) - viewport_top - 1 - 8;
    // The column's width less its two 1-pixel borders, for example 418 for 420, is the innerWidth
    // the reporter sends in its "visible-" report.
    const std::string size = "visible-" + std::to_string(column_width - 2) + "x" + std::to_string(height);
    ASSERT_TRUE(wait_until([&] { return !reports(column, size).empty(); }, 60s))
        << column << " never came in sight; log:\n"
        << program_log();
}

std::vector<std::string> ColumnProgram::reports(const std::string& column, const std::string& what) {
    std::vector<std::string> marks;
    const std::string head = "/r/" + column + "/";
    // Only paths under /r/COLUMN/ whose part after the mark equals `what` count, so a mark without
    // a following slash is skipped. Marks keep the order in which the site recorded them.
    for (const auto& r : m_site->requests()) {
        if (!r.path.starts_with(head)) continue;
        std::string rest = r.path.substr(head.size());
        size_t slash = rest.find('/');
        if (slash != std::string::npos && rest.substr(slash + 1) == what) marks.push_back(rest.substr(0, slash));
    }
    return marks;
}

size_t ColumnProgram::requests_for(const std::string& path) { return m_site->requests_for(path); }

bool ColumnProgram::logged(const std::string& part) {
    return wait_until([&] { return program_log().find(part) != std::string::npos; }, 30s);
}

// Counts reports from every document the column has shown, so a reload adds to the same total;
// polls for up to 30 seconds.
bool ColumnProgram::reported(const std::string& column, const std::string& what, size_t count) {
    return wait_until([&] { return reports(column, what).size() >= count; }, 30s);
}

}  // namespace tessaline::testing
